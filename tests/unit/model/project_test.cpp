/*
 * Tests the simulation project store, which keeps each project as simulations/<id>.json under the
 * data folder. Ids other than "sim-" followed by ASCII digits never reach a stored file. Loading
 * accepts the object form or a 14-element array, fills defaults for absent ranking_rule and
 * trade_history, and replaces a blank current_date with start_date without rewriting the file.
 * Saving writes a two-space indented object form with doubles as floats, and refuses bad ids and
 * non-finite numbers while leaving the old file unchanged. data_dir takes APPDATA before HOME and
 * only computes the path.
 */
#include "model/project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/data_dir.h"
#include "platform/platform.h"
#include "temp_data_dir.h"

namespace nuvek::model {
namespace {

using test::read_file;
using test::TempDataDir;
using test::write_file;

// Builds a project with one entry in every list, so a save followed by a load must agree on every
// field. The id has the accepted form.
SimulationProjectStored sample_project() {
  SimulationProjectStored p;
  p.id = "sim-1700000000000";
  p.name = "测试组合";
  p.created_at = "2024-01-02T09:30:00.123+08:00";
  p.start_date = "2024-01-02";
  p.current_date = "2024-01-05";
  p.latest_date = "2024-06-30";
  p.ranking_period = "one_year";
  p.initial_capital = 100000;
  p.cash_available = 48806;
  p.pending_settlements = {{1194, "2024-01-06"}};
  p.holdings = {{"lot-1", "000001", "华夏成长", "2024-01-02", 1.2, 1000, 1200}};
  p.trade_history = {{"trade-1", "2024-01-02", "buy", "000001", "华夏成长", "lot-1", 1000, 1.2,
                      1200, 0, 1200, 1200, 0, 0, 0}};
  p.asset_history = {{"2024-01-02", 100000, 0, 0, 100000, 0}};
  return p;
}

// Leaves out ranking_rule and trade_history, which then take defaults. current_date is one day
// after start_date, so the date tests can tell the two apart.
const char* const minimal_file = R"({
  "id": "sim-1",
  "name": "n",
  "created_at": "c",
  "start_date": "2024-01-02",
  "current_date": "2024-01-03",
  "latest_date": "2024-02-01",
  "ranking_period": "one_year",
  "initial_capital": 100000,
  "cash_available": 100000,
  "pending_settlements": [],
  "holdings": [],
  "asset_history": []
})";

TEST(ProjectId, OnlySimAndDigits) {
  EXPECT_TRUE(is_simulation_project_id("sim-1"));
  EXPECT_TRUE(is_simulation_project_id("sim-1700000000000"));
  // An id must be exactly "sim-" followed by one or more ASCII digits. An empty digit part,
  // letters, upper case, spaces, path pieces and full-width digits all fail.
  for (const char* bad :
       {"sim-", "sim-abc", "../x", "sim-1/../2", "SIM-1", "sim-1 ", " sim-1", "sim-１", ""}) {
    EXPECT_FALSE(is_simulation_project_id(bad)) << bad;
  }
}

TEST(ProjectStore, SavedProjectReadsBackEqual) {
  TempDataDir dir;
  auto project = sample_project();
  // Equality covers every field, so any field lost between save and load makes this fail.
  ASSERT_TRUE(save_simulation_project(project));
  auto loaded = load_simulation_project(project.id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, project);
}

TEST(ProjectStore, WritesTheIndentedFormWithIntegralNumbersAsFloats) {
  TempDataDir dir;
  auto project = sample_project();
  // The lists are emptied to keep the expected text short, while asset_history still shows how
  // list items are indented.
  project.pending_settlements.clear();
  project.holdings.clear();
  project.trade_history.clear();
  ASSERT_TRUE(save_simulation_project(project));
  // ranking_rule is written even though the sample never sets it, so its default "today" is
  // stored. Integral doubles keep a ".0".
  EXPECT_EQ(read_file(dir.data() / "simulations" / "sim-1700000000000.json"),
            R"({
  "id": "sim-1700000000000",
  "name": "测试组合",
  "created_at": "2024-01-02T09:30:00.123+08:00",
  "start_date": "2024-01-02",
  "current_date": "2024-01-05",
  "latest_date": "2024-06-30",
  "ranking_period": "one_year",
  "ranking_rule": "today",
  "initial_capital": 100000.0,
  "cash_available": 48806.0,
  "pending_settlements": [],
  "holdings": [],
  "trade_history": [],
  "asset_history": [
    {
      "date": "2024-01-02",
      "cash_available": 100000.0,
      "cash_pending": 0.0,
      "holdings_value": 0.0,
      "total_value": 100000.0,
      "return_rate": 0.0
    }
  ]
})");
}

TEST(ProjectStore, AbsentRankingRuleAndTradeHistoryTakeDefaultsAndAreWrittenBack) {
  TempDataDir dir;
  write_file(dir.data() / "simulations" / "sim-1.json", minimal_file);
  // Missing keys take their defaults at load, and the next save writes them out explicitly.
  auto loaded = load_simulation_project("sim-1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->ranking_rule, "today");
  EXPECT_TRUE(loaded->trade_history.empty());
  ASSERT_TRUE(save_simulation_project(*loaded));
  std::string text = read_file(dir.data() / "simulations" / "sim-1.json");
  EXPECT_NE(text.find("\"ranking_rule\": \"today\""), std::string::npos);
  EXPECT_NE(text.find("\"trade_history\": []"), std::string::npos);
}

TEST(ProjectStore, ParseFailuresNameTheFileAndThePlace) {
  TempDataDir dir;
  auto file = dir.data() / "simulations" / "sim-1.json";
  // The array form needs 14 elements, so [] fails at column 2, its closing bracket. Every message
  // gets "failed to parse <path>: " in front.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id": "sim-1", "id": "sim-1"})", "duplicate field `id` at line 1 column 21"},
      {"[]",
       "invalid length 0, expected struct SimulationProjectStored with 14 elements at line 1 "
       "column 2"},
      {"5",
       "invalid type: integer `5`, expected struct SimulationProjectStored at line 1 column 1"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto loaded = load_simulation_project("sim-1");
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), "failed to parse " + file.string() + ": " + c.error) << c.text;
  }
}

TEST(ProjectStore, MissingAssetHistoryFailsNamingIt) {
  TempDataDir dir;
  std::string text = minimal_file;
  const std::string key = ",\n  \"asset_history\": []";
  // The removed text includes the comma before the key, so the file stays valid JSON and only the
  // missing field is reported.
  text.replace(text.find(key), key.size(), "");
  write_file(dir.data() / "simulations" / "sim-1.json", text);
  auto loaded = load_simulation_project("sim-1");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("missing field `asset_history` at line"), std::string::npos)
      << loaded.error();
}

TEST(ProjectStore, NumbersAndIntegersFollowTheirFieldTypes) {
  TempDataDir dir;
  auto project = sample_project();
  ASSERT_TRUE(save_simulation_project(project));
  auto file = dir.data() / "simulations" / (project.id + ".json");
  std::string text = read_file(file);

  // shares given as 3 reads as 3.0 and is written back as 3.0.
  std::string with_int = text;
  // Pairing shares with the following principal key finds the holding's field. 17 is the length of
  // "shares": 1000.0, counting the quotes, the space and the comma.
  with_int.replace(with_int.find("\"shares\": 1000.0,\n      \"principal\""), 17, "\"shares\": 3,");
  write_file(file, with_int);
  auto loaded = load_simulation_project(project.id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->holdings[0].shares, 3.0);
  ASSERT_TRUE(save_simulation_project(*loaded));
  // The integer 3 reads as 3.0 and is written back as a float.
  EXPECT_NE(read_file(file).find("\"shares\": 3.0,\n      \"principal\""), std::string::npos);

  // hold_days given as 3.0 makes the whole file fail.
  std::string with_float = text;
  // 14 is the length of "hold_days": 0 with its quotes and space. Integer fields are written
  // without ".0", which is why that text is there to find.
  with_float.replace(with_float.find("\"hold_days\": 0"), 14, "\"hold_days\": 3.0");
  write_file(file, with_float);
  loaded = load_simulation_project(project.id);
  ASSERT_FALSE(loaded);
  // An i64 field rejects a number written as a float, and that one field fails the whole load.
  EXPECT_NE(loaded.error().find("invalid type: floating point `3.0`, expected i64"),
            std::string::npos)
      << loaded.error();
}

TEST(ProjectStore, ExtraKeysAtAnyLevelAreIgnoredAndDroppedOnSave) {
  TempDataDir dir;
  auto project = sample_project();
  ASSERT_TRUE(save_simulation_project(project));
  auto file = dir.data() / "simulations" / (project.id + ".json");
  std::string text = read_file(file);
  // 8 is the length of "lot-1", with its quotes and comma, so the extra object lands inside the
  // holding. "top" is then inserted right after the opening brace, at offset 1.
  text.replace(text.find("\"lot-1\","), 8, "\"lot-1\", \"extra\": {\"a\": [1, null]},");
  text.replace(1, 0, "\"top\": true,");
  write_file(file, text);
  auto loaded = load_simulation_project(project.id);
  ASSERT_TRUE(loaded) << loaded.error();
  // Unknown keys leave the loaded project equal to the saved one, and the next save drops both.
  EXPECT_EQ(*loaded, project);
  ASSERT_TRUE(save_simulation_project(*loaded));
  EXPECT_EQ(read_file(file).find("extra"), std::string::npos);
  EXPECT_EQ(read_file(file).find("top"), std::string::npos);
}

TEST(ProjectStore, BlankCurrentDateFallsBackToStartDate) {
  TempDataDir dir;
  auto file = dir.data() / "simulations" / "sim-1.json";
  std::string text = minimal_file;
  // Each quoted date is 12 characters long. start_date holds the first "2024-01-02" in the text,
  // so the second find reaches it.
  auto set_dates = [&](std::string current, std::string start) {
    std::string t = text;
    t.replace(t.find("\"2024-01-03\""), 12, "\"" + current + "\"");
    t.replace(t.find("\"2024-01-02\""), 12, "\"" + start + "\"");
    write_file(file, t);
  };

  // A current_date made of spaces counts as blank, so the start date takes its place in the loaded
  // project only.
  set_dates("   ", "2024-01-02");
  auto loaded = load_simulation_project("sim-1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->current_date, "2024-01-02");
  EXPECT_NE(read_file(file).find("\"   \""), std::string::npos) << "the load changes no file";

  // A current_date that is not blank is kept with its spaces, untrimmed.
  set_dates(" 2024-01-03 ", "2024-01-02");
  loaded = load_simulation_project("sim-1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->current_date, " 2024-01-03 ");

  // The ideographic space also counts as blank. With start_date blank as well, there is nothing to
  // fall back to, and the load fails with a message that includes the id.
  set_dates("\u3000", " ");
  loaded = load_simulation_project("sim-1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "模拟项目 sim-1 缺少当前日期");
}

TEST(ProjectStore, IdsThatAreNoProjectIdsNeverReachTheFileSystem) {
  TempDataDir dir;
  // A valid project file sits where "../x" would lead, and must not be read.
  write_file(dir.data() / "x.json", minimal_file);
  // sim-.json exists too, yet "sim-" has no digits and must be refused like the other ids.
  write_file(dir.data() / "simulations" / "sim-.json", minimal_file);
  for (const char* id : {"sim-abc", "../x", "sim-"}) {
    auto loaded = load_simulation_project(id);
    ASSERT_FALSE(loaded) << id;
    auto path = dir.data() / "simulations" / (std::string(id) + ".json");
    // Each refused id is answered with the not-found read error for the path it would name, the
    // same error a missing project gives.
    EXPECT_EQ(loaded.error(),
              "failed to read " + path.string() + ": No such file or directory (os error 2)");
  }
}

TEST(ProjectStore, MissingFileIsAReadError) {
  TempDataDir dir;
  auto loaded = load_simulation_project("sim-42");
  ASSERT_FALSE(loaded);
  // The error names the full path and carries the operating system's message and error code.
  EXPECT_EQ(loaded.error(), "failed to read " +
                                (dir.data() / "simulations" / "sim-42.json").string() +
                                ": No such file or directory (os error 2)");
}

TEST(ProjectStore, SaveRefusesABadIdAndNonFiniteNumbersAndKeepsTheOldFile) {
  TempDataDir dir;
  auto project = sample_project();
  ASSERT_TRUE(save_simulation_project(project));
  auto file = dir.data() / "simulations" / (project.id + ".json");
  std::string before = read_file(file);

  auto bad_id = project;
  bad_id.id = "../escape";
  // A bad id on save gives a fixed message that names no path.
  auto saved = save_simulation_project(bad_id);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "模拟项目不存在");

  // NaN and infinity give the same message, which names the list, the index and the field.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto broken = project;
    broken.holdings[0].shares = v;
    saved = save_simulation_project(broken);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "failed to serialize simulation project: holdings[0].shares is not a finite number");
  }
  auto broken = project;
  // A top-level field is named without an index.
  broken.cash_available = -std::numeric_limits<double>::infinity();
  saved = save_simulation_project(broken);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "failed to serialize simulation project: cash_available is not a finite number");
  // None of the refused saves changed the file saved at the start.
  EXPECT_EQ(read_file(file), before);
}

TEST(ProjectStore, ArrayFormNeedsAllFourteenElements) {
  TempDataDir dir;
  auto file = dir.data() / "simulations" / "sim-1.json";
  const std::string thirteen =
      R"(["sim-1","n","c","2024-01-02","2024-01-02","2024-02-01","one_year","today",1,1,[],[],[]])";
  write_file(file, thirteen);
  auto loaded = load_simulation_project("sim-1");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find(
                "invalid length 13, expected struct SimulationProjectStored with 14 elements"),
            std::string::npos)
      << loaded.error();

  // Dropping the closing bracket and appending ",[]]" adds an empty list as the fourteenth
  // element, which is enough for the load to pass.
  write_file(file, thirteen.substr(0, thirteen.size() - 1) + ",[]]");
  loaded = load_simulation_project("sim-1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->ranking_rule, "today");
}

TEST(ProjectStore, DataFolderErrorsComeFirst) {
  TempDataDir dir;
  platform::set_env("APPDATA", std::nullopt);
  platform::set_env("HOME", std::nullopt);
  auto loaded = load_simulation_project("sim-1");
  ASSERT_FALSE(loaded);
  // With both variables unset, the locate error comes back for load and save alike, not an error
  // about the id or the file.
  EXPECT_EQ(loaded.error(), "failed to locate HOME: environment variable not found");
  auto saved = save_simulation_project(sample_project());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "failed to locate HOME: environment variable not found");
}

TEST(DataDir, AppDataWinsOverHome) {
  TempDataDir dir;
  using platform::set_env;
  set_env("APPDATA", "/tmp/appdata");
  set_env("HOME", "/tmp/home");
  // When both are set, APPDATA wins and the folder under it has no leading dot, while under HOME
  // it is a dot-folder.
  EXPECT_EQ(data_dir().value(), std::filesystem::path("/tmp/appdata/nuvek"));
  EXPECT_EQ(simulation_project_path("sim-1").value(),
            std::filesystem::path("/tmp/appdata/nuvek/simulations/sim-1.json"));
  set_env("APPDATA", std::nullopt);
  EXPECT_EQ(data_dir().value(), std::filesystem::path("/tmp/home/.nuvek"));
  // A lone surrogate: no valid Unicode, and a value that Windows environments can hold too.
  set_env("APPDATA", "/tmp/\xed\xa0\x80");
  // An APPDATA that is not valid Unicode is passed over for HOME rather than reported.
  EXPECT_EQ(data_dir().value(), std::filesystem::path("/tmp/home/.nuvek"));
  set_env("HOME", "/tmp/\xed\xa0\x80");
  // An invalid HOME is reported, with its bytes shown as \x escapes inside quotes.
  EXPECT_EQ(data_dir().error(),
            "failed to locate HOME: environment variable was not valid unicode: "
            "\"/tmp/\\xed\\xa0\\x80\"");
  set_env("APPDATA", std::nullopt);
  set_env("HOME", std::nullopt);
  EXPECT_EQ(data_dir().error(), "failed to locate HOME: environment variable not found");
  // None of these calls created the APPDATA folder.
  EXPECT_FALSE(std::filesystem::exists("/tmp/appdata/nuvek")) << "data_dir creates nothing";
}

TEST(DataDir, NonAsciiFoldersKeepTheirNames) {
  TempDataDir dir;
  // The folder name holds non-ASCII characters and a space. Both paths are compared as UTF-8 text
  // through platform::utf8.
  const std::string appdata = platform::utf8(dir.root()) + "/用户 数据";
  platform::set_env("APPDATA", appdata);
  auto found = data_dir();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(platform::utf8(*found), platform::utf8(platform::path_from_utf8(appdata) / "nuvek"));
  // create_simulations_dir makes the data folder and the simulations folder inside it, keeping the
  // non-ASCII name.
  ASSERT_TRUE(create_simulations_dir());
  EXPECT_TRUE(std::filesystem::is_directory(dir.root() / std::filesystem::path(u8"用户 数据") /
                                            "nuvek" / "simulations"));
}

TEST(DataDir, CreateSimulationsDirReportsTheFolder) {
  TempDataDir dir;
  // A plain file where the data folder belongs makes creation fail, and the error names the
  // simulations path it tried to make.
  write_file(dir.data(), "a file where the data folder should be");
  auto made = create_simulations_dir();
  ASSERT_FALSE(made);
  EXPECT_TRUE(
      made.error().starts_with("failed to create " + (dir.data() / "simulations").string() + ": "))
      << made.error();
}

}  // namespace
}  // namespace nuvek::model
