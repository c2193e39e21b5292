// Buying and selling through dispatch_command, against a local HTTPS service.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "command_recorder.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "log_capture.h"
#include "sim_support.h"

namespace nuvek {
namespace {

using namespace test;

// Every test gets its own data folder and HTTPS server. `service` registers itself on `server`, so
// `server` has to be declared, and so constructed, before it.
struct SimTrades : ::testing::Test {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};

  void SetUp() override {
    // The project's current date is 2024-03-08, so a trade on A uses 1.25, the last NAV on or
    // before that day. The 9 on 03-09 lies in the future and must be ignored.
    service.fund("A", "Alpha", {{"2024-03-01", 1.0}, {"2024-03-07", 1.25}, {"2024-03-09", 9}});
    service.fund("B", "Beta", {{"2024-03-01", 2.0}});
    // ZERO has a NAV of 0, LATE has no NAV until after the current date, and NONAME's own name is
    // blank.
    service.fund("ZERO", "Zero", {{"2024-03-01", 0}});
    service.fund("LATE", "Late", {{"2024-03-09", 1}});
    service.fund("NONAME", "  ", {{"2024-03-01", 1}});
    // The index names carry padding and blanks, which lets the tests check trimming and the
    // fallbacks for a blank index name.
    service.index({{"A", " Alpha Index ", 0.5}, {"B", "Beta", 0.9}, {"NONAME", " ", 0.1}});
  }

  static std::string buy_args(const std::string& code, const std::string& amount,
                              const std::string& id = "sim-1") {
    // `amount` goes in unquoted, so it reaches the command as a JSON number, or as a literal such
    // as null.
    return R"({"token":"t","id":")" + id + R"(","fundCode":")" + code + R"(","amount":)" + amount +
           "}";
  }
};

TEST_F(SimTrades, BuyRefusalsComeInTheirOrderAndStoreNothing) {
  auto p = sample_project();
  p.cash_available = 1'000;
  store(p);
  const std::string before = project_file_text(dir, "sim-1");
  // Each case passes every check before the one it names, so the list pins down their order.
  // Amount 0 is refused before the unknown project "sim-404" is looked up. A blank code with
  // 1000.01 against 1,000 cash is refused for cash before its code. The JSON escape in " \\t"
  // decodes to a space and a tab, which count as empty. A missing NAV is checked before a zero
  // one.
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {buy_args("A", "0", "sim-404"), "买入金额必须大于0"},
      {buy_args("A", "-1"), "买入金额必须大于0"},
      {buy_args("  ", "1000.01"), "可用现金不足"},
      {buy_args(" \\t", "10"), "基金代码不能为空"},
      {buy_args("LATE", "10"), "当前日期没有可用净值，无法买入"},
      {buy_args("MISSING", "10"), "当前日期没有可用净值，无法买入"},
      {buy_args("ZERO", "10"), "当前日期净值无效，无法买入"},
  };
  for (const auto& c : cases) {
    auto run = run_command("buy_simulation_fund", c.args);
    EXPECT_FALSE(run.ok) << c.args;
    EXPECT_EQ(run.payload, c.error) << c.args;
    EXPECT_TRUE(run.events.empty()) << c.args;
  }
  // No refusal wrote anything: the file is byte for byte unchanged.
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
}

TEST_F(SimTrades, BuyOfAllTheCashOpensATrimmedLotNamedFromTheIndex) {
  auto p = sample_project();
  p.cash_available = 1'000;
  store(p);
  // The code " A " is trimmed to "A", and the whole 1,000 of cash is spent.
  auto run = run_command("buy_simulation_fund", buy_args(" A ", "1000"));
  ASSERT_TRUE(run.ok) << run.payload;
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].payload, R"({"project_id":"sim-1"})");
  auto d = dashboard_of(run.payload);
  EXPECT_EQ(d.cash_available, 0);
  EXPECT_EQ(d.holdings_value, 1'000);

  auto after = stored("sim-1");
  ASSERT_EQ(after.holdings.size(), 1u);
  const auto& lot = after.holdings[0];
  EXPECT_EQ(lot.fund_code, "A");
  EXPECT_EQ(lot.fund_name, "Alpha Index");
  EXPECT_EQ(lot.buy_date, "2024-03-08");
  EXPECT_EQ(lot.buy_nav, 1.25);  // the latest NAV on or before the current date
  // 1,000 / 1.25 = 800 shares.
  EXPECT_EQ(lot.shares, 800);
  ASSERT_EQ(after.trade_history.size(), 1u);
  EXPECT_EQ(after.trade_history[0].fund_code, "A");
  EXPECT_EQ(after.trade_history[0].holding_id, lot.id);
  EXPECT_TRUE(lot.id.starts_with("lot-"));
  EXPECT_TRUE(after.trade_history[0].id.starts_with("trade-"));
  EXPECT_EQ(after.asset_history.back().date, "2024-03-08");
  EXPECT_EQ(after.asset_history.back().cash_available, 0);

  auto received = server.received();
  auto history = std::ranges::find_if(
      received, [](const Received& r) { return r.path == "/api/v1/funds/A/history"; });
  ASSERT_NE(history, received.end());
  // The NAV history is fetched for all periods, ending at the project's current date.
  EXPECT_EQ(history->query, "period=all&end=2024-03-08");
}

TEST_F(SimTrades, BuyNameFallsBackOnTheSearchThenOnAPlaceholder) {
  store(sample_project());
  ASSERT_TRUE(run_command("buy_simulation_fund", buy_args("B", "100")).ok);
  // With the index emptied, NONAME's blank own name gives the placeholder. The second buy of B
  // takes its name "Beta" from the fund search instead.
  service.index({});
  ASSERT_TRUE(run_command("buy_simulation_fund", buy_args("NONAME", "100")).ok);
  ASSERT_TRUE(run_command("buy_simulation_fund", buy_args("B", "100")).ok);
  auto after = stored("sim-1");
  ASSERT_EQ(after.holdings.size(), 3u);
  EXPECT_EQ(after.holdings[0].fund_name, "Beta");
  EXPECT_EQ(after.holdings[1].fund_name, "未命名基金");
  EXPECT_EQ(after.holdings[2].fund_name, "Beta");  // found by the search
  // Two lots of the same fund each get their own id.
  EXPECT_NE(after.holdings[0].id, after.holdings[2].id);
}

// Holdings bought on 03-01, one bought on the current date 03-08, and one in a fund with no NAV
// yet.
TEST_F(SimTrades, SaleRefusalsComeInTheirOrder) {
  auto p = sample_project();
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 100, 100),
                sample_lot("lot-today", "A", "2024-03-08", 100, 100),
                sample_lot("lot-late", "LATE", "2024-03-01", 100, 100)};
  store(p);
  const std::string before = project_file_text(dir, "sim-1");
  // Each call its own token, so that the fund index cache answers none of them.
  int calls = 0;
  // `++calls` gives every call a distinct token, for example "sale-1", "sale-2" and so on.
  auto sell = [&](const std::string& holding, const std::string& shares) {
    return run_command("sell_simulation_holding",
                       R"({"token":"sale-)" + std::to_string(++calls) + R"(","id":"sim-1",)" +
                           R"("holdingId":")" + holding + R"(","sellShares":)" + shares + "}");
  };
  EXPECT_EQ(sell("lot-9", "1").payload, "持仓不存在");
  // Holding ids are not trimmed, unlike fund codes, so " lot-1" matches nothing.
  EXPECT_EQ(sell(" lot-1", "1").payload, "持仓不存在");
  EXPECT_EQ(sell("lot-today", "1").payload, "该持仓最少持有1天后才可卖出");
  EXPECT_EQ(sell("lot-late", "1").payload, "当前日期没有可用净值，无法卖出");
  EXPECT_EQ(sell("lot-1", "100.5").payload, "卖出份额不能超过持仓份额");
  EXPECT_EQ(sell("lot-1", "0").payload, "卖出份额必须大于0");
  // A share count of 0 is looked at only after the history and the ranking.
  service.fail("index", 503);
  EXPECT_EQ(sell("lot-1", "0").payload, "fund index all HTTP 503 Service Unavailable");
  // Now both the history and the index fail, yet the history's error is the one reported, so the
  // history is fetched before the index.
  service.fail("history", 500);
  EXPECT_EQ(sell("lot-1", "0").payload, "fund list HTTP 500 Internal Server Error");
  // None of the refusals, including those after service failures, changed the stored file.
  EXPECT_EQ(project_file_text(dir, "sim-1"), before);
}

// The lot of 1,000 shares bought on 2024-02-27 sells at 1.25 for 1,250, less a 0.5% fee, which
// leaves 1,243.75 pending. Counting 02-27 through 03-08 in the leap year 2024 gives 10 held days.
TEST_F(SimTrades, AsyncSaleReportsStateChangedThenResultAndLogsItsTime) {
  LogCapture log("nuvek_timing=info");
  auto p = sample_project();
  p.holdings = {sample_lot("lot-1", "A", "2024-02-27", 1'000, 1'100)};
  store(p);
  auto run = run_command("sell_simulation_holding_async",
                         R"({"token":"t","id":"sim-1","holdingId":"lot-1","requestId":"s1"})");
  // The async command answers null; its dashboard arrives only in the "simulation-step-result"
  // event, after the state-changed event.
  EXPECT_EQ(run.payload, "null");
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0].name, "simulation-state-changed");
  EXPECT_EQ(run.events[1].name, "simulation-step-result");
  auto result = decode<ResultPayload>(run.events[1].payload);
  ASSERT_TRUE(result.dashboard);
  EXPECT_TRUE(result.dashboard->holdings.empty());
  EXPECT_EQ(result.dashboard->cash_pending, 1'250 - 1'250 * 0.005);
  auto after = stored("sim-1");
  ASSERT_EQ(after.pending_settlements.size(), 1u);
  EXPECT_EQ(after.pending_settlements[0].available_on, "2024-03-09");
  EXPECT_EQ(after.trade_history.at(0).hold_days, 10);
  EXPECT_EQ(after.trade_history.at(0).cost, 1'100);
  // The proceeds settle on 03-09, so available cash stays at 100,000 until then.
  EXPECT_EQ(after.cash_available, 100'000);

  // A null `sellShares` is accepted as far as the holding lookup, and even this refused sale logs
  // a timing line.
  auto failed = run_command("sell_simulation_holding",
                            R"({"token":"t","id":"sim-1","holdingId":"gone","sellShares":null})");
  EXPECT_EQ(failed.payload, "持仓不存在");
  auto timings = log.lines_with("nuvek_timing");
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_NE(timings[0].find(R"(op="sell_simulation_holding_async" ms=)"), std::string::npos)
      << timings[0];
  EXPECT_NE(timings[1].find(R"(op="sell_simulation_holding" ms=)"), std::string::npos)
      << timings[1];
  EXPECT_TRUE(run_command("buy_simulation_fund", buy_args("B", "10")).ok);
  EXPECT_EQ(log.lines_with("nuvek_timing").size(), 2u);  // a buy logs no time
}

TEST_F(SimTrades, TradeStaysStoredWhenItsDashboardFails) {
  auto p = sample_project();
  // The bad date sits on a lot that is not being sold, so the sale goes through and only the
  // dashboard built afterwards fails.
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 100, 100),
                sample_lot("lot-2", "B", "2024/03/01", 100, 100)};  // a hand-edited date
  store(p);
  auto run = run_command("sell_simulation_holding",
                         R"({"token":"t","id":"sim-1","holdingId":"lot-1","sellShares":50})");
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.payload.starts_with("invalid date 2024/03/01: ")) << run.payload;
  EXPECT_TRUE(run.events.empty());
  auto after = stored("sim-1");
  // Selling 50 of 100 shares cuts the principal in the same proportion, from 100 to 50.
  EXPECT_EQ(after.holdings.at(0).shares, 50);
  EXPECT_EQ(after.holdings.at(0).principal, 50);
  EXPECT_EQ(after.trade_history.size(), 1u);
}

// Three commands race on one project, and each one's change has to survive the others.
TEST_F(SimTrades, OverlappingTradesOfOneProjectAllLand) {
  auto p = sample_project();
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 100, 100),
                sample_lot("lot-2", "B", "2024-03-01", 100, 200)};
  store(p);
  std::vector<CommandRun> runs(3);
  std::vector<std::jthread> threads;
  threads.emplace_back([&] {
    runs[0] = run_command("sell_simulation_holding",
                          R"({"token":"t","id":"sim-1","holdingId":"lot-1","sellShares":40})");
  });
  threads.emplace_back([&] {
    runs[1] = run_command("sell_simulation_holding_async",
                          R"({"token":"t","id":"sim-1","holdingId":"lot-2","requestId":"x"})");
  });
  threads.emplace_back([&] { runs[2] = run_command("buy_simulation_fund", buy_args("A", "500")); });
  // Clearing the vector joins every `std::jthread`, so all three commands have finished before
  // anything is checked.
  threads.clear();
  for (const auto& r : runs)
    EXPECT_TRUE(r.ok) << r.payload;
  auto after = stored("sim-1");
  EXPECT_EQ(after.trade_history.size(), 3u);
  EXPECT_EQ(after.pending_settlements.size(), 2u);
  // 100,000 less the 500 buy. Both sales wait as pending settlements rather than adding to
  // available cash.
  EXPECT_EQ(after.cash_available, 99'500);
  // lot-2 was sold in full and dropped, lot-1 keeps 100 − 40 = 60 shares, and the buy adds a new
  // lot in A.
  ASSERT_EQ(after.holdings.size(), 2u);
  EXPECT_EQ(after.holdings[0].id, "lot-1");
  EXPECT_EQ(after.holdings[0].shares, 60);
  EXPECT_EQ(after.holdings[1].fund_code, "A");
}

}  // namespace
}  // namespace nuvek
