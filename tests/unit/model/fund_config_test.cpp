/*
 * Tests the fund watch list kept in fund_config.json through load, get, add, delete and replace.
 * Every changing operation loads first, so a broken file fails each one with the same parse error
 * and is never rewritten. Changes trim code and name, check the code, then save the whole list in
 * the indented document form. They answer with the new list as compact JSON, while get answers
 * with the compact document. The file may also hold a legacy bare array whose items are objects or
 * two-element arrays.
 */
#include "model/fund_config.h"

#include <gtest/gtest.h>

#include "temp_data_dir.h"

namespace nuvek::model {
namespace {

using test::read_file;
using test::TempDataDir;
using test::write_file;

// Each test gets its own TempDataDir. file, store and stored write and read the list file inside
// it directly.
class WatchList : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.data() / "fund_config.json"; }
  void store(std::string_view text) { write_file(file(), text); }
  std::string stored() const { return read_file(file()); }

  TempDataDir dir_;
};

TEST_F(WatchList, NoFileIsTheEmptyListAndCreatesOnlyTheFolder) {
  auto items = load_fund_config();
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.data()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // get answers with the document form even when no file exists.
  EXPECT_EQ(get_fund_config().value(), R"({"funds":[]})");
}

TEST_F(WatchList, AddWritesTheDocumentForm) {
  // Trimming removes ASCII spaces and the ideographic space U+3000 around the code, and spaces
  // around the name.
  auto answer = add_fund_config(" 000001\u3000", "  华夏成长 ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"code":"000001","name":"华夏成长"}])");
  EXPECT_EQ(stored(), R"({
  "funds": [
    {
      "code": "000001",
      "name": "华夏成长"
    }
  ]
})");
  // An empty name is allowed, and the new item goes after the existing one.
  answer = add_fund_config("000002", "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"([{"code":"000001","name":"华夏成长"},{"code":"000002","name":""}])");
}

TEST_F(WatchList, AddRefusesEmptyAndRepeatedCodes) {
  ASSERT_TRUE(add_fund_config("000001", "A"));
  // The new code is trimmed before the repeat check, so "  000001 " matches. Tab and no-break
  // space alone also count as an empty code.
  EXPECT_EQ(add_fund_config("  000001 ", "B").error(), "fund code already exists: 000001");
  EXPECT_EQ(add_fund_config(" \t\u00a0", "B").error(), "fund code cannot be empty");
  // Neither refused add changed the stored list.
  EXPECT_EQ(get_fund_config().value(), R"({"funds":[{"code":"000001","name":"A"}]})");
}

TEST_F(WatchList, StoredCodesAreComparedAsStored) {
  // The stored code keeps its leading space, and the trimmed new code is compared with it as
  // stored, so both items end up listed.
  store(R"({"funds": [{"code": " 000001", "name": "hand-edited"}]})");
  auto answer = add_fund_config("000001", "new");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"code":" 000001","name":"hand-edited"},{"code":"000001","name":"new"}])");
}

TEST_F(WatchList, ReadsEveryFileForm) {
  // Extra keys are skipped at both levels and surrounding whitespace is allowed. A legacy array
  // may mix object items with two-element array items.
  struct Case {
    const char* text;
    const char* funds;
  } cases[] = {
      {"{}", "[]"},
      {R"({"funds": []})", "[]"},
      {R"(  {"other": 1, "funds": [{"code": "1", "name": "a", "x": null}]}  )",
       R"([{"code":"1","name":"a"}])"},
      {R"([{"code": "1", "name": "a"}])", R"([{"code":"1","name":"a"}])"},
      {"\n  [[\"1\", \"a\"]]\n", R"([{"code":"1","name":"a"}])"},
      {R"({"funds": [["1", "a"], {"name": "b", "code": "2"}]})",
       R"([{"code":"1","name":"a"},{"code":"2","name":"b"}])"},
  };
  for (const auto& c : cases) {
    store(c.text);
    auto items = load_fund_config();
    ASSERT_TRUE(items) << c.text << ": " << items.error();
    // write_fund_config_items gives the same compact array that the operations answer with.
    EXPECT_EQ(write_fund_config_items(*items), c.funds) << c.text;
  }
}

TEST_F(WatchList, BrokenFilesFailEveryOperationAndStayUntouched) {
  // An object or any other non-array top-level value gets the "failed to parse fund config"
  // prefix, while a top-level array gets the legacy prefix. Whitespace alone reports the same
  // place as the empty file. A three-element legacy item fails as trailing characters at column
  // 13, where the third element starts.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "failed to parse fund config: EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "failed to parse fund config: EOF while parsing a value at line 1 column 0"},
      {R"({"funds": [{"code": "1"}]})",
       "failed to parse fund config: missing field `name` at line 1 column 24"},
      {R"({"funds": [], "funds": []})",
       "failed to parse fund config: duplicate field `funds` at line 1 column 22"},
      {R"({"funds": []} x)",
       "failed to parse fund config: trailing characters at line 1 column 15"},
      {"5",
       "failed to parse fund config: invalid type: integer `5`, expected struct "
       "FundConfigDocument at line 1 column 1"},
      {R"([{"code": "1", "name": null}])",
       "failed to parse legacy fund config array: invalid type: null, expected a string at line 1 "
       "column 27"},
      {R"([["1"]])",
       "failed to parse legacy fund config array: invalid length 1, expected struct "
       "FundConfigItem with 2 elements at line 1 column 6"},
      {R"([["1", "a", "b"]])",
       "failed to parse legacy fund config array: trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases) {
    store(c.text);
    EXPECT_EQ(load_fund_config().error(), c.error) << c.text;
    EXPECT_EQ(get_fund_config().error(), c.error) << c.text;
    // The code here is blank, yet the load error is what comes back, so add loads before it checks
    // the code.
    EXPECT_EQ(add_fund_config("   ", "x").error(), c.error) << "load errors come first";
    EXPECT_EQ(delete_fund_config("1").error(), c.error);
    EXPECT_EQ(replace_fund_config({}).error(), c.error);
    EXPECT_EQ(stored(), c.text);
  }
}

TEST_F(WatchList, NonUtf8FileIsAReadError) {
  // The 0xff byte is not valid UTF-8, so this fails while reading, naming the file, before any
  // parsing.
  store("{\"funds\": [{\"code\": \"\xff\", \"name\": \"\"}]}");
  EXPECT_EQ(load_fund_config().error(),
            "failed to read " + file().string() + ": stream did not contain valid UTF-8");
}

TEST_F(WatchList, DeleteRemovesEveryMatchAndSavesOnce) {
  store(R"([{"code": "1", "name": "a"}, {"code": "2", "name": "b"}, ["1", "c"]])");
  // Delete trims " 1 " to 1 and drops every item with that code, including the legacy array item.
  // It then writes the document form once.
  auto answer = delete_fund_config(" 1 ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"code":"2","name":"b"}])");
  EXPECT_EQ(stored(), R"({
  "funds": [
    {
      "code": "2",
      "name": "b"
    }
  ]
})");
  answer = delete_fund_config("2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "[]");
  // An emptied list is written with an inline [] array.
  EXPECT_EQ(stored(), "{\n  \"funds\": []\n}");
}

TEST_F(WatchList, DeleteOfAnUnknownCodeChangesNothing) {
  const char* legacy = R"([{"code": "1", "name": "a"}])";
  store(legacy);
  // When nothing matches, the legacy file is not rewritten into the document form.
  EXPECT_EQ(delete_fund_config("9").error(), "fund code not found: 9");
  EXPECT_EQ(stored(), legacy);
  std::filesystem::remove(file());
  // With no file the list is empty, so even a blank code is reported as not found, printed after
  // trimming. No file appears.
  EXPECT_EQ(delete_fund_config(" ").error(), "fund code not found: ");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(WatchList, ReplaceTrimsAndChecksBeforeStoring) {
  ASSERT_TRUE(add_fund_config("9", "old"));
  std::string before = stored();
  // Codes are trimmed before the duplicate check, so " 000001" repeats "000001".
  EXPECT_EQ(replace_fund_config({{"000001", "A"}, {" 000001", "B"}}).error(),
            "duplicate fund code found: 000001");
  EXPECT_EQ(replace_fund_config({{"000001", "A"}, {"   ", "B"}}).error(),
            "fund code cannot be empty");
  // Refused replacements leave the earlier file unchanged.
  EXPECT_EQ(stored(), before);

  // Both code and name are trimmed, as in add.
  auto answer = replace_fund_config({{" 000001 ", " A "}, {"000002", ""}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"code":"000001","name":"A"},{"code":"000002","name":""}])");
  EXPECT_EQ(get_fund_config().value(),
            R"({"funds":[{"code":"000001","name":"A"},{"code":"000002","name":""}]})");

  // Replacing with nothing stores an empty list rather than removing the file.
  answer = replace_fund_config({});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "[]");
  EXPECT_EQ(stored(), "{\n  \"funds\": []\n}");
}

}  // namespace
}  // namespace nuvek::model
