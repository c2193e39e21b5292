/*
 * Tests loading and saving the stored actual-holdings list in actual_holdings.json under the data
 * folder. Loading creates the folder and treats a missing file, or a document without holdings, as
 * the empty list. Parse and UTF-8 failures are reported with the file path, and the file is left
 * alone. The document and each holding may be objects or positional arrays, but saving always
 * writes the two-space indented object form with floats. Saving checks every sum for finiteness
 * before writing anything.
 */
#include "model/actual_holdings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/platform.h"
#include "temp_data_dir.h"

namespace nuvek::model {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDataDir;
using test::write_file;

TEST(ActualHoldingsFile, MissingFileIsTheEmptyListAndCreatesOnlyTheFolder) {
  TempDataDir dir;
  // Computing the path alone creates nothing, as the next check shows.
  auto path = actual_holdings_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir.data() / "actual_holdings.json");
  EXPECT_FALSE(fs::exists(dir.data()));

  // Loading creates the data folder even though it then finds no file and writes none.
  auto loaded = load_actual_holdings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(fs::is_directory(dir.data()));
  EXPECT_FALSE(fs::exists(*path));
}

TEST(ActualHoldingsFile, DocumentFormsThatReadAsTheEmptyList) {
  TempDataDir dir;
  // " [[]] " is the positional document with one empty holdings list. {"other": 1} has no holdings
  // key and reads as empty rather than failing.
  for (const char* text : {"{}", "[]", R"({"holdings": []})", " [[]] ", R"({"other": 1})"}) {
    write_file(dir.data() / "actual_holdings.json", text);
    auto loaded = load_actual_holdings();
    ASSERT_TRUE(loaded) << text << ": " << loaded.error();
    EXPECT_TRUE(loaded->empty()) << text;
  }
}

TEST(ActualHoldingsFile, BadFilesFailToParseAndStayUntouched) {
  TempDataDir dir;
  fs::path file = dir.data() / "actual_holdings.json";
  std::string prefix = "failed to parse " + file.string() + ": ";
  // Every parse error gets "failed to parse <path>: " in front. Positional holdings need all five
  // fields, so the four-element array fails at column 26, its closing bracket. A positional
  // document takes only one element, so the 1 after [] is trailing at column 6.
  struct Case {
    const char* text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"holdings":[{"fund_code":"1","fund_name":"a","principal_total":1,"shares_total":1}]})",
       "missing field `last_buy_date` at line 1 column 83"},
      {R"({"holdings":[],"holdings":[]})", "duplicate field `holdings` at line 1 column 26"},
      {R"({"holdings":[["1","a",1,1]]})",
       "invalid length 4, expected struct ActualHoldingStored with 5 elements at line 1 column 26"},
      {R"([[], 1])", "trailing characters at line 1 column 6"},
      {R"({"holdings":[["1","a",null,1,"d"]]})",
       "invalid type: null, expected f64 at line 1 column 26"},
      {R"({"holdings":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"("x")",
       "invalid type: string \"x\", expected struct ActualHoldingsDocument at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  // After each failed load, the file still holds exactly the text that was written.
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto loaded = load_actual_holdings();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), prefix + std::string(c.error)) << c.text;
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST(ActualHoldingsFile, UnreadableFileIsAReadError) {
  TempDataDir dir;
  fs::path file = dir.data() / "actual_holdings.json";
  // The 0xff byte never occurs in UTF-8, so this text fails while being read and gets the read
  // prefix instead of the parse one.
  write_file(file, "{\"holdings\": [\xff]}");
  auto loaded = load_actual_holdings();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("failed to read " + file.string() + ": "))
      << loaded.error();
}

TEST(ActualHoldingsFile, ArrayFormsAndIntegersReadAndAreWrittenBackAsObjectsAndFloats) {
  TempDataDir dir;
  fs::path file = dir.data() / "actual_holdings.json";
  // One positional holding with integer sums, and one object holding with keys out of order and an
  // unknown key.
  write_file(file, R"({"holdings": [["000001", "基金", 2000, 1000, "2024-01-02"],
    {"last_buy_date": "2024-02-03", "extra": [1], "fund_code": "000002", "fund_name": "b",
     "principal_total": 1.5, "shares_total": 0.25}]})");
  auto loaded = load_actual_holdings();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<ActualHoldingStored> want{{"000001", "基金", 2000, 1000, "2024-01-02"},
                                        {"000002", "b", 1.5, 0.25, "2024-02-03"}};
  EXPECT_EQ(*loaded, want);

  // Saving writes objects with keys in field order, 2000 as 2000.0, non-ASCII names raw and
  // two-space indentation, with no trailing newline.
  ASSERT_TRUE(save_actual_holdings(*loaded));
  EXPECT_EQ(read_file(file), R"({
  "holdings": [
    {
      "fund_code": "000001",
      "fund_name": "基金",
      "principal_total": 2000.0,
      "shares_total": 1000.0,
      "last_buy_date": "2024-01-02"
    },
    {
      "fund_code": "000002",
      "fund_name": "b",
      "principal_total": 1.5,
      "shares_total": 0.25,
      "last_buy_date": "2024-02-03"
    }
  ]
})");
  // Reading the saved text again gives the same list, so the written form round-trips.
  auto again = load_actual_holdings();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, want);
}

TEST(ActualHoldingsFile, SavingTheEmptyListWritesThreeLinesAndCreatesTheFolder) {
  TempDataDir dir;
  ASSERT_TRUE(save_actual_holdings({}));
  // With no holdings, the array is written inline as [], giving three lines, and the missing
  // folder is created.
  EXPECT_EQ(read_file(dir.data() / "actual_holdings.json"), "{\n  \"holdings\": []\n}");
}

TEST(ActualHoldingsFile, NonFiniteSumsAreRefusedAndTheOldFileStays) {
  TempDataDir dir;
  std::vector<ActualHoldingStored> good{{"000001", "a", 1, 1, "2024-01-02"}};
  ASSERT_TRUE(save_actual_holdings(good));
  fs::path file = dir.data() / "actual_holdings.json";
  std::string before = read_file(file);

  auto bad = good;
  // Index 1 in the error is this second holding. The first holding is finite, so the check has to
  // go past it to fail.
  bad.push_back({"000002", "b", 1, std::numeric_limits<double>::infinity(), "2024-01-02"});
  auto saved = save_actual_holdings(bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "failed to serialize actual holdings json: holdings[1].shares_total is not a finite "
            "number");
  // With shares finite again, the NaN principal is now the field named.
  bad[1].shares_total = 1;
  bad[1].principal_total = std::nan("");
  saved = save_actual_holdings(bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "failed to serialize actual holdings json: holdings[1].principal_total is not a "
            "finite number");
  // Neither refused save touched the file saved earlier.
  EXPECT_EQ(read_file(file), before);
}

TEST(ActualHoldingsFile, NoDataFolderIsTheLocateError) {
  TempDataDir dir;
  // With neither variable set, computing the path, loading and saving all stop with the same
  // locate error about HOME.
  platform::set_env("APPDATA", std::nullopt);
  platform::set_env("HOME", std::nullopt);
  for (const auto& error : {actual_holdings_path().error(), load_actual_holdings().error(),
                            save_actual_holdings({}).error()}) {
    EXPECT_EQ(error, "failed to locate HOME: environment variable not found");
  }
}

}  // namespace
}  // namespace nuvek::model
