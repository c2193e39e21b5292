// The simulation's fund-history commands through dispatch_command, against a local HTTPS
// service.
#include <gtest/gtest.h>

#include "command_recorder.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "sim_support.h"

namespace nuvek {
namespace {

using namespace test;

struct SimFundHistory : ::testing::Test {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};

  void SetUp() override {
    // Out of date order, with two points of one date, as a service might send them.
    service.fund("A", "Alpha", {{"2024-03-05", 3}, {"2024-03-01", 1}, {"2024-03-05", 4}});
    // EMPTY has no points, so its history answers with an error and no index request follows.
    service.fund("EMPTY", "Empty", {});
    service.index({{"B", "Beta", 0.1}, {"A", "Alpha", 0.7}});
  }

  // Returns copies of the recorded requests whose path ends with suffix, in recorded order, so a
  // test can count the requests made to one endpoint.
  std::vector<Received> requests(const std::string& suffix) const {
    std::vector<Received> out;
    for (auto& r : server.received()) {
      if (r.path.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
};

// The project command trims the code (" A\n" becomes "A") and sorts the points by date. The two
// 2024-03-05 points keep their sent order (3.0 then 4.0). It sends the project's three_years
// period as 3y and the project date as the end, and takes score 0.7 from A's index entry, which is
// listed second.
TEST_F(SimFundHistory, ProjectHistoryUsesItsPeriodAndDateWithIndexMetrics) {
  auto p = sample_project("sim-1", "2024-03-08");
  p.ranking_period = "three_years";
  store(p);
  auto run =
      run_command("get_simulation_fund_history", R"({"token":"h-1","id":"sim-1","code":" A\n"})");
  ASSERT_TRUE(run.ok) << run.payload;
  EXPECT_EQ(
      run.payload,
      R"({"code":"A","points":[{"date":"2024-03-01","nav":1.0},{"date":"2024-03-05","nav":3.0},)"
      R"({"date":"2024-03-05","nav":4.0}],"metrics":{"score":0.7,"total_profit_rank":2,)"
      R"("profitable_periods":3,"period_profit_ranks":[],"period_unit":"month"}})");
  // Exactly one history request and one index request: the command neither repeats nor splits its
  // fetches.
  auto history = requests("/A/history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].query, "period=3y&end=2024-03-08");
  auto index = requests("/full_index");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].query, "sort_by=total_score&end=2024-03-08");
}

// The fast command takes its end date from endDate. A missing period, a null period and the
// upper-case "ONE_YEAR" all give period=1y.
TEST_F(SimFundHistory, FastHistoryReadsThePeriodLenientlyAndFallsBackOnZeroMetrics) {
  const char* args[] = {
      R"({"token":"h-2","endDate":"2024-03-09","code":"A"})",
      R"({"token":"h-3","endDate":"2024-03-09","period":null,"code":"A"})",
      R"({"token":"h-4","endDate":"2024-03-09","period":"ONE_YEAR","code":"A"})",
  };
  for (const char* a : args) {
    // Cleared on each round so that at(0) reads this run's history request and not an earlier one.
    server.clear_received();
    auto run = run_command("get_simulation_fund_history_fast", a);
    ASSERT_TRUE(run.ok) << run.payload;
    EXPECT_EQ(requests("/A/history").at(0).query, "period=1y&end=2024-03-09") << a;
  }
  // With an empty index, A is unlisted, and every metric falls back to zero with period_unit
  // month.
  service.index({});
  auto unlisted =
      run_command("get_simulation_fund_history_fast", R"({"token":"h-5","endDate":"2024-03-09",)"
                                                      R"("period":"two_years","code":"A"})");
  ASSERT_TRUE(unlisted.ok) << unlisted.payload;
  EXPECT_TRUE(unlisted.payload.ends_with(
      R"("metrics":{"score":0.0,"total_profit_rank":0,"profitable_periods":0,)"
      R"("period_profit_ranks":[],"period_unit":"month"}})"))
      << unlisted.payload;
  // A is listed again, but the index now answers 500. The payload equals the unlisted one, so a
  // failed index gives zero metrics instead of failing the command.
  service.index({{"A", "Alpha", 0.7}});
  service.fail("index", 500);
  auto index_down = run_command("get_simulation_fund_history_fast",
                                R"({"token":"h-6","endDate":"2024-03-09","code":"A"})");
  ASSERT_TRUE(index_down.ok) << index_down.payload;
  EXPECT_EQ(unlisted.payload, index_down.payload);
}

// A blank code is rejected before any request is sent.
TEST_F(SimFundHistory, BlankCodeOrEmptyHistoryFailsWithoutFurtherRequests) {
  store(sample_project("sim-1"));
  auto blank = run_command("get_simulation_fund_history_fast",
                           R"({"token":"t","endDate":"2024-03-09","code":"  "})");
  EXPECT_EQ(blank.payload, "基金代码不能为空");
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(
      run_command("get_simulation_fund_history", R"({"token":"t","id":"sim-1","code":""})").payload,
      "基金代码不能为空");
  // An empty code with an unknown project answers the read failure, so the project command loads
  // the project before it checks the code.
  auto no_project =
      run_command("get_simulation_fund_history", R"({"token":"t","id":"sim-5","code":""})");
  EXPECT_TRUE(no_project.payload.starts_with("failed to read ")) << no_project.payload;

  auto empty =
      run_command("get_simulation_fund_history", R"({"token":"t","id":"sim-1","code":"EMPTY"})");
  EXPECT_EQ(empty.payload, "无历史净值");
  // No index request after the empty history: the index is asked only once there are points.
  EXPECT_TRUE(requests("/full_index").empty());
  // A failing history request is reported with the "fund list" prefix and the HTTP status text.
  service.fail("history", 404);
  EXPECT_EQ(run_command("get_simulation_fund_history_fast",
                        R"({"token":"t","endDate":"2024-03-09","code":"A"})")
                .payload,
            "fund list HTTP 404 Not Found");
}

// The remote command takes its metrics from the arguments, so score 0.5 comes back although the
// index holds 0.7 for A. The points still arrive sorted, and the period defaults to 1y.
TEST_F(SimFundHistory, RemoteHistoryPassesTheCodeOnUnchanged) {
  auto run = run_command("get_simulation_fund_history_remote",
                         R"({"token":"t","endDate":"2024-03-09","code":"A",)"
                         R"("metrics":{"score":0.5,"total_profit_rank":9,"profitable_periods":2,)"
                         R"("period_profit_ranks":[],"period_unit":"month"}})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto history = decode<model::SimulationFundHistory>(run.payload);
  EXPECT_EQ(history.code, "A");
  ASSERT_EQ(history.points.size(), 3u);
  EXPECT_EQ(history.points[0].date, "2024-03-01");
  EXPECT_EQ(history.metrics.score, 0.5);
  auto requested = requests("/A/history");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].query, "period=1y&end=2024-03-09");

  // Metrics given as an array fail argument decoding, and the error names the member and the
  // command.
  auto bad = run_command("get_simulation_fund_history_remote",
                         R"({"token":"t","endDate":"2024-03-09","code":"A","metrics":[]})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.payload.starts_with(
      "invalid args `metrics` for command `get_simulation_fund_history_remote`: "))
      << bad.payload;
}

}  // namespace
}  // namespace nuvek
