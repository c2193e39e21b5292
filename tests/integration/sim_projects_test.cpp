// Creating, listing, deleting projects and changing their ranking period through
// dispatch_command, against a local HTTPS service.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "command_recorder.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "log_capture.h"
#include "sim_support.h"
#include "simulation/dates.h"

namespace nuvek {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Each test gets its own TempDataDir and a local HTTPS server behind a fund service stub. The stub
// takes the server, so it is declared after it.
struct SimProjects : ::testing::Test {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};

  fs::path folder() const { return dir.data() / "simulations"; }
};

// Builds the create arguments by splicing raw text. period_member is placed before the closing
// brace and must start with a comma; name and start go in unescaped, so they must already be valid
// JSON string content.
std::string create_args(const std::string& name, const std::string& start,
                        const std::string& period_member = "") {
  return R"({"token":"t","name":")" + name + R"(","startDate":")" + start + "\"" + period_member +
         "}";
}

TEST_F(SimProjects, CreateStoresANewProjectWithoutAnyRequest) {
  const std::string today = sim::today_string();
  auto run =
      run_command("create_simulation_project",
                  create_args("  Growth ", "2024-03-05", R"(,"rankingPeriod":"Three_Years")"));
  ASSERT_TRUE(run.ok) << run.payload;
  // Creation emits no event, and the test checks below that it sends no request.
  EXPECT_TRUE(run.events.empty());
  auto summary = decode<model::SimulationProjectSummary>(run.payload);
  EXPECT_TRUE(model::is_simulation_project_id(summary.id)) << summary.id;
  EXPECT_EQ(summary.name, "Growth");
  EXPECT_EQ(summary.start_date, "2024-03-05");
  EXPECT_EQ(summary.current_date, "2024-03-05");
  // start_date and current_date both take the given start, while latest_date is today.
  EXPECT_EQ(summary.latest_date, today);
  EXPECT_EQ(summary.total_value, 100'000);
  EXPECT_EQ(summary.return_rate, 0);

  auto p = stored(summary.id);
  EXPECT_EQ(p.ranking_period, "three_years");
  EXPECT_EQ(p.ranking_rule, "today");
  EXPECT_EQ(p.initial_capital, 100'000);
  EXPECT_EQ(p.cash_available, 100'000);
  ASSERT_EQ(p.asset_history.size(), 1u);
  EXPECT_EQ(p.asset_history[0], (model::SimulationAssetSnapshot{.date = "2024-03-05",
                                                                .cash_available = 100'000,
                                                                .cash_pending = 0,
                                                                .holdings_value = 0,
                                                                .total_value = 100'000,
                                                                .return_rate = 0}));
  // The stored text writes cash_pending as 0.0 in the "key": value layout, so the file holds a
  // floating-point zero, not 0.
  EXPECT_NE(project_file_text(dir, summary.id).find(R"("cash_pending": 0.0,)"), std::string::npos);
  // created_at is a date and time with an optional fraction of 3, 6 or 9 digits and a numeric UTC
  // offset.
  EXPECT_TRUE(std::regex_match(
      p.created_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << p.created_at;
  EXPECT_TRUE(server.received().empty());
}

TEST_F(SimProjects, CreateClampsTheStartDateAndDefaultsNameAndPeriod) {
  const std::string today = sim::today_string();
  // Tomorrow is computed from today's string so that the clamp case does not depend on the day the
  // test runs.
  const std::string tomorrow = sim::format_date(sim::add_days(*sim::parse_date(today), 1));
  struct Case {
    std::string args;
    std::string start;
    std::string period;
  } cases[] = {
      {create_args(" \\t ", tomorrow), today, "one_year"},
      {create_args("x", today, R"(,"rankingPeriod":null)"), today, "one_year"},
      {create_args("x", "1900-01-01", R"(,"rankingPeriod":"weekly")"), "1900-01-01", "one_year"},
      {create_args("x", "2020-02-29", R"(,"rankingPeriod":"TWO_YEARS")"), "2020-02-29",
       "two_years"},
  };
  for (const auto& c : cases) {
    auto run = run_command("create_simulation_project", c.args);
    ASSERT_TRUE(run.ok) << run.payload;
    auto p = stored(decode<model::SimulationProjectSummary>(run.payload).id);
    EXPECT_EQ(p.start_date, c.start) << c.args;
    EXPECT_EQ(p.current_date, c.start) << c.args;
    EXPECT_EQ(p.asset_history.at(0).date, c.start) << c.args;
    EXPECT_EQ(p.ranking_period, c.period) << c.args;
  }
  // Case 0 is run again because the loop keeps no ids. A blank name gets the default prefix
  // followed by eight digits.
  auto first = stored(decode<model::SimulationProjectSummary>(
                          run_command("create_simulation_project", cases[0].args).payload)
                          .id);
  EXPECT_TRUE(std::regex_match(first.name, std::regex("模拟组合 \\d{8}"))) << first.name;

  // 2024-02-30 does not exist, so creation fails with an invalid-date error that starts with the
  // text it was given.
  auto bad = run_command("create_simulation_project", create_args("x", "2024-02-30"));
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.payload.starts_with("invalid date 2024-02-30: ")) << bad.payload;
}

// 24 threads create at once. The jthreads join at the end of the block, before the results are
// read.
TEST_F(SimProjects, ProjectsCreatedAtOnceNeverReplaceEachOther) {
  constexpr int n = 24;
  std::vector<CommandRun> runs(n);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        runs[i] = run_command("create_simulation_project",
                              create_args("p" + std::to_string(i), "2024-01-01"));
      });
    }
  }
  std::set<std::string> ids;
  for (const auto& r : runs) {
    ASSERT_TRUE(r.ok) << r.payload;
    ids.insert(decode<model::SimulationProjectSummary>(r.payload).id);
  }
  // Distinct ids, and each stored file holding its own name, show that no concurrent save
  // overwrote another project.
  EXPECT_EQ(ids.size(), std::size_t{n});
  std::set<std::string> names;
  for (const auto& id : ids)
    names.insert(stored(id).name);
  EXPECT_EQ(names.size(), std::size_t{n});
}

TEST_F(SimProjects, ListValuesAllProjectsWithOneBatchedFetchInNameOrder) {
  // Each fund has one nav on 2024-03-01: A is 2, B is 3, C is 4.
  service.fund("A", "Alpha", {{"2024-03-01", 2}});
  service.fund("B", "Beta", {{"2024-03-01", 3}});
  service.fund("C", "Gamma", {{"2024-03-01", 4}});
  auto b = sample_project("sim-1");
  b.name = "B";
  // With no cash, sim-1 is worth only its lots: 10 at 2 plus 10 at 3 gives 50.
  b.cash_available = 0;
  b.holdings = {sample_lot("lot-1", "A", "2024-03-01", 10, 10),
                sample_lot("lot-2", "B", "2024-03-01", 10, 10)};
  store(b);
  auto a = sample_project("sim-2");
  a.name = "A";
  // sim-2 keeps the sample cash, and one lot at 3 plus one at 4 add 7, giving 100,007.
  a.holdings = {sample_lot("lot-3", "B", "2024-03-01", 1, 1),
                sample_lot("lot-4", "C", "2024-03-01", 1, 1)};
  store(a);
  auto x2 = sample_project("sim-3");
  x2.name = "A";
  store(x2);
  // Files that do not end in lower-case .json are passed over even though each holds broken JSON;
  // b.JSON shows the match is case-sensitive.
  write_file(folder() / "a.txt", "{");
  write_file(folder() / "b.JSON", "{");
  write_file(folder() / "noext", "{");

  auto run = run_command("list_simulation_projects", R"({"token":"t"})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto list = decode<std::vector<model::SimulationProjectSummary>>(run.payload);
  // Name order puts the two projects named A first, sim-2 before sim-3, and B's sim-1 last.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "sim-2");
  EXPECT_EQ(list[0].total_value, 100'007);
  EXPECT_EQ(list[1].id, "sim-3");
  EXPECT_EQ(list[2].id, "sim-1");
  EXPECT_EQ(list[2].total_value, 50);
  // The return rate is (50 - 100,000) / 100,000, measured against the 100,000 start.
  EXPECT_EQ(list[2].return_rate, (50 - 100'000) / 100'000.0);
  auto searches = service.searches();
  ASSERT_EQ(searches.size(), 1u);
  std::set<std::string> codes(searches[0].begin(), searches[0].end());
  // All projects share one search that names A, B and C once each, although B is held by two
  // projects.
  EXPECT_EQ(searches[0].size(), 3u);
  EXPECT_EQ(codes, (std::set<std::string>{"A", "B", "C"}));
}

TEST_F(SimProjects, ListFailsWholeOnABadFileOrFetch) {
  // An empty listing answers [] and leaves the folder in place.
  EXPECT_EQ(run_command("list_simulation_projects", R"({"token":"t"})").payload, "[]");
  EXPECT_TRUE(fs::is_directory(folder()));

  auto p = sample_project("sim-1");
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1, 1)};
  store(p);
  service.fail("search", 500);
  EXPECT_EQ(run_command("list_simulation_projects", R"({"token":"t"})").payload,
            "fund list HTTP 500 Internal Server Error");
  // With fail set to 0 the search answers again, and the error becomes the missing-fund one,
  // because the stub has no fund A.
  service.fail("search", 0);
  EXPECT_EQ(run_command("list_simulation_projects", R"({"token":"t"})").payload,
            "基金数据不存在: A");

  // One unparsable file fails the whole listing, and the error names that file's path.
  write_file(folder() / "broken.json", "[1,");
  auto run = run_command("list_simulation_projects", R"({"token":"t"})");
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(
      run.payload.starts_with("failed to parse " + (folder() / "broken.json").string() + ": "))
      << run.payload;
}

TEST_F(SimProjects, ListPassesOverAFileGoneBetweenListingAndReading) {
  store(sample_project("sim-1"));
  // Listed, but gone by the time it is read: a name that leads nowhere.
  std::error_code ec;
  // A link named sim-2.json pointing at a path that does not exist: it is listed, but it cannot be
  // opened.
  fs::create_symlink(folder() / "deleted-meanwhile", folder() / "sim-2.json", ec);
  if (ec) {
    // Skips instead of failing where links cannot be made, since the case cannot be built any
    // other way.
    GTEST_SKIP() << "no symbolic link can be made here (" << ec.message()
                 << "): nothing else lists a name that cannot be opened";
  }
  auto run = run_command("list_simulation_projects", R"({"token":"t"})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto summaries = decode<std::vector<model::SimulationProjectSummary>>(run.payload);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].id, "sim-1");
}

TEST_F(SimProjects, FirstUseOfAFolderRemovesOnlyItsStaleTemporaryFiles) {
  // Two minutes in the past; kept[0] is not aged, so it stays fresh.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  const fs::path stale[] = {folder() / "sim-1.json.tmp-41-7-0",
                            dir.data() / "fund_config.json.tmp-1"};
  // notes.tmp-1 and actual_holdings.json are aged too, yet they must stay. Age alone therefore
  // does not remove a file; its name must also match the temporary pattern.
  const fs::path kept[] = {folder() / "sim-2.json.tmp-41-8-1", folder() / "notes.tmp-1",
                           dir.data() / "actual_holdings.json"};
  for (const auto& f : stale)
    write_file(f, "{");
  for (const auto& f : kept)
    write_file(f, "[");
  for (const auto* f : {&stale[0], &stale[1], &kept[1], &kept[2]})
    fs::last_write_time(*f, old);
  // Listing projects clears the simulations folder, and reading the fund config clears the data
  // folder.
  EXPECT_EQ(run_command("list_simulation_projects", R"({"token":"t"})").payload, "[]");
  EXPECT_TRUE(run_command("get_fund_config", "{}").ok);
  for (const auto& f : stale)
    EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept)
    EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(SimProjects, DeleteRemovesOnlyAProjectFile) {
  store(sample_project("sim-1"));
  write_file(dir.data() / "x.json", "keep");
  // Ids that fail the project-id check or escape the folder, and the unknown sim-2, all answer
  // not-found. The untouched x.json shows that nothing outside the folder was deleted.
  for (const char* id : {"../x", "sim-", "sim-1/../../x", "sim-2"}) {
    auto run = run_command("delete_simulation_project", R"({"id":")" + std::string(id) + "\"}");
    EXPECT_EQ(run.payload, "模拟项目不存在") << id;
  }
  EXPECT_EQ(read_file(dir.data() / "x.json"), "keep");
  auto run = run_command("delete_simulation_project", R"({"id":"sim-1"})");
  EXPECT_TRUE(run.ok);
  // A successful delete answers null, and the project can no longer be loaded or listed.
  EXPECT_EQ(run.payload, "null");
  EXPECT_FALSE(model::load_simulation_project("sim-1"));
  EXPECT_EQ(run_command("list_simulation_projects", R"({"token":"t"})").payload, "[]");
}

TEST_F(SimProjects, RankingPeriodIsStoredThenTheDashboardAnswered) {
  // Captures the timing log so that the number of timed operations can be counted.
  LogCapture log("nuvek_timing=info");
  store(sample_project("sim-1"));
  // "TWO_YEARS" is stored as two_years, the dashboard is answered, and one state-changed event
  // carries the project id.
  auto run = run_command("set_simulation_ranking_period",
                         R"({"token":"period-1","id":"sim-1","period":"TWO_YEARS"})");
  ASSERT_TRUE(run.ok) << run.payload;
  EXPECT_EQ(dashboard_of(run.payload).ranking_period, "two_years");
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].payload, R"({"project_id":"sim-1"})");
  EXPECT_EQ(stored("sim-1").ranking_period, "two_years");
  auto timings = log.lines_with("nuvek_timing");
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_NE(timings[0].find(R"(op="set_simulation_ranking_period" ms=)"), std::string::npos);

  // The index now fails, so the dashboard cannot be built. three_years is still stored, because
  // the period is saved before the index fetch, and no event is sent.
  service.fail("index", 502);
  auto failed = run_command("set_simulation_ranking_period",
                            R"({"token":"period-2","id":"sim-1","period":"three_years"})");
  EXPECT_EQ(failed.payload, "fund index all HTTP 502 Bad Gateway");
  EXPECT_TRUE(failed.events.empty());
  EXPECT_EQ(stored("sim-1").ranking_period, "three_years");
  auto missing = run_command("set_simulation_ranking_period",
                             R"({"token":"period-3","id":"sim-7","period":"x"})");
  EXPECT_FALSE(missing.ok);
  // Still one timing line: neither the failed call nor the missing project was timed.
  EXPECT_EQ(log.lines_with("nuvek_timing").size(), 1u);
}

}  // namespace
}  // namespace nuvek
