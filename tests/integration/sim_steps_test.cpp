// Stepping and dashboard commands through dispatch_command, against a local HTTPS service.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "client_scopes.h"
#include "command_recorder.h"
#include "faulty_servers.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "log_capture.h"
#include "sim_support.h"

// Records here name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nuvek {
namespace {

using namespace test;

// Each test gets its own TempDataDir and a local HTTPS server behind a fund service stub, which is
// declared after the server it takes.
struct SimSteps : ::testing::Test {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};

  void SetUp() override {
    // A has navs 1.0, 1.5 and 2.0 on 2024-03-01, 03-08 and 03-09. B has only an index entry, with
    // the higher score.
    service.fund("A", "Alpha", {{"2024-03-01", 1.0}, {"2024-03-08", 1.5}, {"2024-03-09", 2.0}});
    service.index({{"A", "Alpha", 0.5}, {"B", "Beta", 0.9}});
  }
};

TEST_F(SimSteps, AsyncStepSendsStateChangedThenTheResultThenAnswersNull) {
  auto p = sample_project();
  // The lot on A and 99,000 in cash. Stepping to 2024-03-09 values the lot at 2,000, so the total
  // is 101,000.
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1'000, 1'000)};
  p.cash_available = 99'000;
  store(p);
  auto run = run_command("step_simulation_day_async",
                         R"({"token":"t-steps-1","id":"sim-1","requestId":"r-1"})");
  ASSERT_TRUE(run.answered);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.payload, "null");
  // The state-changed event is recorded before the null answer, and the step result follows it.
  EXPECT_TRUE(run.event_before_answer);
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0].name, "simulation-state-changed");
  EXPECT_EQ(run.events[0].payload, R"({"project_id":"sim-1"})");
  EXPECT_EQ(run.events[1].name, "simulation-step-result");
  EXPECT_TRUE(
      run.events[1].payload.starts_with(R"({"request_id":"r-1","dashboard":{"id":"sim-1")"));
  EXPECT_TRUE(run.events[1].payload.ends_with(R"(,"error":null})"));
  auto result = decode<ResultPayload>(run.events[1].payload);
  ASSERT_TRUE(result.dashboard);
  EXPECT_EQ(result.dashboard->current_date, "2024-03-09");
  EXPECT_EQ(result.dashboard->holdings_value, 2'000);
  ASSERT_EQ(result.dashboard->holdings.size(), 1u);
  // The holding name comes from the lot, not from the service's "Alpha".
  EXPECT_EQ(result.dashboard->holdings[0].fund_name, "Fund lot-1");
  ASSERT_EQ(result.dashboard->rankings.size(), 2u);
  // B ranks first on its 0.9 score against A's 0.5.
  EXPECT_EQ(result.dashboard->rankings[0].code, "B");

  auto after = stored("sim-1");
  EXPECT_EQ(after.current_date, "2024-03-09");
  ASSERT_EQ(after.asset_history.size(), 2u);
  EXPECT_EQ(after.asset_history[1].date, "2024-03-09");
  EXPECT_EQ(after.asset_history[1].total_value, 101'000);
  // A single search for the one held fund.
  EXPECT_EQ(service.searches(), (std::vector<std::vector<std::string>>{{"A"}}));
}

TEST_F(SimSteps, FailuresGoIntoTheResultEventAndStoreNothing) {
  // sim-2 already stands at its latest date, so one more day cannot be stepped.
  store(sample_project("sim-2", "2024-03-20", "2024-03-20"));
  const std::string before = project_file_text(dir, "sim-2");
  struct Case {
    const char* command;
    const char* args;
    const char* payload;
  } cases[] = {
      {"step_simulation_day_async", R"({"token":"t","id":"sim-2","requestId":""})",
       R"({"request_id":"","dashboard":null,"error":"已经到达最新数据日期，不能继续推进"})"},
      {"step_simulation_calendar_days_async",
       R"({"token":"t","id":"sim-404","days":0,"requestId":"r"})",
       R"({"request_id":"r","dashboard":null,"error":"推进天数必须大于0"})"},
      {"step_simulation_calendar_days_async",
       R"({"token":"t","id":"../x","days":-5,"requestId":"r"})",
       R"({"request_id":"r","dashboard":null,"error":"推进天数必须大于0"})"},
  };
  for (const auto& c : cases) {
    auto run = run_command(c.command, c.args);
    ASSERT_TRUE(run.answered) << c.args;
    EXPECT_EQ(run.payload, "null") << c.args;
    ASSERT_EQ(run.events.size(), 1u) << c.args;
    EXPECT_EQ(run.events[0].name, "simulation-step-result");
    EXPECT_EQ(run.events[0].payload, c.payload);
  }
  // No file change and no request for any of the failed steps.
  EXPECT_EQ(project_file_text(dir, "sim-2"), before);
  EXPECT_TRUE(server.received().empty());

  // The direct command returns the same error as a failed answer, with no event.
  auto direct = run_command("step_simulation_day", R"({"token":"t","id":"sim-2"})");
  EXPECT_FALSE(direct.ok);
  EXPECT_EQ(direct.payload, "已经到达最新数据日期，不能继续推进");
  EXPECT_TRUE(direct.events.empty());
}

TEST_F(SimSteps, ArgumentErrorsRejectTheCallWithoutAnyEventOrStep) {
  store(sample_project());
  const std::string before = project_file_text(dir, "sim-1");
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"step_simulation_calendar_days_async",
       R"({"token":"t","id":"sim-1","days":2.5,"requestId":"r"})",
       "invalid args `days` for command `step_simulation_calendar_days_async`: "},
      {"step_simulation_calendar_days", R"({"token":"t","id":"sim-1","days":"2"})",
       "invalid args `days` for command `step_simulation_calendar_days`: "},
      {"step_simulation_day_async", R"({"token":"t","id":"sim-1"})",
       "invalid args `requestId` for command `step_simulation_day_async`: command "
       "step_simulation_day_async missing required key requestId"},
      {"get_simulation_dashboard_async", R"({"id":"sim-1","requestId":"r"})",
       "invalid args `token` for command `get_simulation_dashboard_async`: command "
       "get_simulation_dashboard_async missing required key token"},
  };
  for (const auto& c : cases) {
    auto run = run_command(c.command, c.args);
    ASSERT_TRUE(run.answered) << c.args;
    EXPECT_FALSE(run.ok) << c.args;
    EXPECT_TRUE(run.payload.starts_with(c.error)) << run.payload;
    EXPECT_TRUE(run.events.empty()) << c.args;
  }
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
}

TEST_F(SimSteps, StepIsStoredWhenTheRankingFailsAfterTheSave) {
  store(sample_project());
  service.fail("index", 500);
  auto run = run_command("step_simulation_calendar_days",
                         R"({"token":"t-steps-4","id":"sim-1","days":9223372036854775807})");
  // The ranking failure is answered with no event, yet the stepped date was already saved.
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.payload, "fund index all HTTP 500 Internal Server Error");
  EXPECT_TRUE(run.events.empty());
  auto after = stored("sim-1");
  EXPECT_EQ(after.current_date, "2024-03-20");
  EXPECT_EQ(after.asset_history.back().date, "2024-03-20");
  EXPECT_TRUE(service.searches().empty());  // nothing held: no fund search
}

TEST_F(SimSteps, FailedFundSearchStoresNothing) {
  auto p = sample_project();
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1, 1),
                sample_lot("lot-2", "Z", "2024-03-01", 1, 1)};
  store(p);
  const std::string before = project_file_text(dir, "sim-1");

  // Z is unknown to the stub, so the step fails naming Z.
  auto missing = run_command("step_simulation_day", R"({"token":"t","id":"sim-1"})");
  EXPECT_EQ(missing.payload, "基金数据不存在: Z");
  service.fail("search", 401);
  auto refused = run_command("step_simulation_day", R"({"token":"t","id":"sim-1"})");
  EXPECT_EQ(refused.payload, "fund list HTTP 401 Unauthorized");
  // Neither failed step changed the stored file.
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
}

TEST_F(SimSteps, AProjectDeletedWhileAStepWaitsForTheServiceStaysDeleted) {
  auto p = sample_project("sim-7");
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1'000, 1'000)};
  store(p);
  // Searches are held, so the step stays blocked inside its fund fetch.
  service.hold_searches();
  // Runs on its own thread because it blocks until the searches are released.
  auto step = std::async(std::launch::async, [] {
    return run_command("step_simulation_day_async",
                       R"({"token":"t-steps-del","id":"sim-7","requestId":"r-7"})");
  });
  // The delete is sent only once the step's search is known to be held.
  ASSERT_TRUE(service.wait_for_held_search());
  auto deleted = run_command("delete_simulation_project", R"({"id":"sim-7"})");
  EXPECT_TRUE(deleted.ok) << deleted.payload;
  service.release_searches();
  auto run = step.get();
  ASSERT_TRUE(run.answered);
  EXPECT_EQ(run.payload, "null");
  ASSERT_EQ(run.events.size(), 1u);
  // After the release the step finds its project gone and reports not-found in its result event.
  EXPECT_EQ(run.events[0].payload,
            R"({"request_id":"r-7","dashboard":null,"error":"模拟项目不存在"})");
  // Neither the project nor a temporary file of it came back.
  EXPECT_TRUE(std::filesystem::is_empty(dir.data() / "simulations"));
}

// A service that sends its heads and then a byte every half second, forever: the step holding
// the project answers its error within the bound, and a buy of the same project sent meanwhile
// gets the project and answers within the bound after it. Nothing is stored.
TEST_F(SimSteps, ADrippingServiceHoldsTheProjectNoLongerThanTheBound) {
  auto p = sample_project();
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1'000, 1'000)};
  store(p);
  const std::string before = project_file_text(dir, "sim-1");
  DrippingServer dripping;
  EndpointScope endpoint(dripping.origin());
  // The rate floor lets the trickle pass: only the bound ends it.
  LimitsScope limits({.min_rate = 1, .service_timeout = std::chrono::seconds(2)});
  // Both commands are bounded by 10 s in run_command.
  CommandRun step, buy;
  std::jthread stepping(
      [&] { step = run_command("step_simulation_day", R"({"token":"t","id":"sim-1"})", 10); });
  // The step holds the project once its requests are out.
  for (int i = 0; i < 100 && dripping.requests() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(dripping.requests(), 2u);
  std::jthread buying([&] {
    buy = run_command("buy_simulation_fund",
                      R"({"token":"t","id":"sim-1","fundCode":"A","amount":100})", 10);
  });
  stepping.join();
  buying.join();
  ASSERT_TRUE(step.answered) << "the step did not answer within 10 s";
  EXPECT_FALSE(step.ok);
  // The step ends by the 2 s service timeout, well inside the 10 s bound.
  EXPECT_TRUE(step.payload.starts_with("fund list json: Operation timed out after "))
      << step.payload;
  ASSERT_TRUE(buy.answered) << "the buy did not answer within 10 s";
  EXPECT_FALSE(buy.ok);
  // The buy gets the project after the step and times out the same way on its own history request.
  EXPECT_TRUE(buy.payload.starts_with("fund list json: Operation timed out after ")) << buy.payload;
  // The search and the index of the step, the history of the buy.
  EXPECT_EQ(dripping.requests(), 3u);
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
}

TEST_F(SimSteps, SteppingDaysSettlesEveryDueSaleAndRecordsOnlyTheNewDate) {
  auto p = sample_project("sim-1", "2024-03-08");
  p.cash_available = 1'000;
  // Starting from 2024-03-08, ten days reach 2024-03-18. The settlements due on or before that
  // date, 100 and 200, move to cash: 1,000 + 300 = 1,300.
  p.pending_settlements = {{.amount = 100, .available_on = "2024-03-09"},
                           {.amount = 50, .available_on = "2024-03-30"},
                           {.amount = 200, .available_on = "2024-03-18"},
                           {.amount = 7, .available_on = "later"}};
  store(p);
  auto run = run_command("step_simulation_calendar_days",
                         R"({"token":"t-steps-6","id":"sim-1","days":10})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto d = dashboard_of(run.payload);
  EXPECT_EQ(d.current_date, "2024-03-18");
  EXPECT_EQ(d.cash_available, 1'300);
  EXPECT_EQ(d.cash_pending, 57);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].name, "simulation-state-changed");
  auto after = stored("sim-1");
  // The remaining settlements keep their stored order, 50 then 7.
  ASSERT_EQ(after.pending_settlements.size(), 2u);
  EXPECT_EQ(after.pending_settlements[0].amount, 50);
  EXPECT_EQ(after.pending_settlements[1].amount, 7);
  ASSERT_EQ(after.asset_history.size(), 2u);
  // Only one snapshot is added, for the new date, not one per day stepped.
  EXPECT_EQ(after.asset_history[1].date, "2024-03-18");
  EXPECT_EQ(after.asset_history[1].cash_pending, 57);
}

TEST_F(SimSteps, DashboardCommandsChangeNothingAndReportLoadErrors) {
  LogCapture log("nuvek_timing=info");
  store(sample_project());
  const std::string before = project_file_text(dir, "sim-1");
  auto direct = run_command("get_simulation_dashboard", R"({"token":"t","id":"sim-1"})");
  ASSERT_TRUE(direct.ok) << direct.payload;
  EXPECT_EQ(dashboard_of(direct.payload).total_value, 100'000);
  EXPECT_TRUE(direct.events.empty());

  // The async dashboard answers null and sends its error in the result event, naming the missing
  // sim-9.json.
  auto missing = run_command("get_simulation_dashboard_async",
                             R"({"token":"t","id":"sim-9","requestId":"q"})");
  EXPECT_EQ(missing.payload, "null");
  ASSERT_EQ(missing.events.size(), 1u);
  EXPECT_EQ(missing.events[0].name, "simulation-dashboard-result");
  auto result = decode<ResultPayload>(missing.events[0].payload);
  EXPECT_FALSE(result.dashboard);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("failed to read ")) << *result.error;
  EXPECT_TRUE(result.error->find("sim-9.json") != std::string::npos) << *result.error;

  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
  auto stepped = run_command("step_simulation_day", R"({"token":"t","id":"sim-1"})");
  ASSERT_TRUE(stepped.ok) << stepped.payload;
  // No timing line for the dashboard or the step.
  EXPECT_TRUE(log.lines_with("nuvek_timing").empty());  // steps and dashboards time nothing
}

TEST_F(SimSteps, OverviewAnswersStoredFiguresWithoutAnyRequest) {
  // A blank current date is reported as the start date, 2024-01-06.
  auto p = sample_project("sim-1", "   ", "2024-03-20");
  p.start_date = "2024-01-06";
  // Snapshots stored out of date order. The 2024-01-05 snapshot gives total 5 and pending 1, and
  // the list comes back sorted by date.
  p.asset_history = {{.date = "2024-01-09", .total_value = 9},
                     {.date = "2024-01-02", .total_value = 2},
                     {.date = "2024-01-05", .cash_pending = 1, .total_value = 5}};
  // Trades come back newest first, so trade-2 leads.
  p.trade_history = {{.id = "trade-1", .action = "buy"}, {.id = "trade-2", .action = "sell"}};
  store(p);
  const std::string before = project_file_text(dir, "sim-1");
  auto run = run_command("get_simulation_dashboard_overview", R"({"id":"sim-1"})");
  ASSERT_TRUE(run.ok) << run.payload;
  auto d = dashboard_of(run.payload);
  EXPECT_EQ(d.current_date, "2024-01-06");
  EXPECT_EQ(d.total_value, 5);
  EXPECT_EQ(d.cash_pending, 1);
  EXPECT_EQ(d.trade_history.at(0).id, "trade-2");
  EXPECT_EQ(d.asset_snapshots.at(0).date, "2024-01-02");
  EXPECT_TRUE(d.rankings.empty());
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
  // The overview answers from the stored file alone: no rankings, no request, no change to the
  // file.
  EXPECT_TRUE(server.received().empty());

  // An id with a parent step fails with a read error.
  auto unsafe = run_command("get_simulation_dashboard_overview", R"({"id":"../sim-1"})");
  EXPECT_FALSE(unsafe.ok);
  EXPECT_TRUE(unsafe.payload.starts_with("failed to read ")) << unsafe.payload;
}

}  // namespace
}  // namespace nuvek
