/*
 * Tests the simulation's valuation functions (compute_asset_snapshot, build_simulation_dashboard,
 * compute_realized_pnl and build_dashboard_overview) against projects built with the fixtures
 * project_on, lot and snapshot. The expectations pin exact doubles: signed zeros from empty sums,
 * the order in which cash, pending amounts and holdings are added, NAV lookup relative to the
 * current date, the holding-time fee tiers, which trades count as realized, and the near-zero
 * capital thresholds. They also fix the order in which trades and snapshots are returned, and the
 * error texts.
 */
#include "simulation/valuation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

// Trade records here name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nuvek::sim {
namespace {

using test::lot;
using test::project_on;
using test::snapshot;

// v == 0 holds for both +0.0 and -0.0, so signbit is what tells them apart.
bool negative_zero(double v) {
  return v == 0 && std::signbit(v);
}

// With no pending settlements and no holdings, the pending sum comes out as -0.0 while the
// holdings value is +0.0, so the two sums start differently; the total is the fixture's 100'000 of
// cash.
TEST(Valuation, NewProjectSumsStartAtNegativeZero) {
  auto p = project_on("2024-03-08", "2024-03-20");
  auto v = compute_asset_snapshot(p, {});
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(negative_zero(v->cash_pending));
  EXPECT_EQ(v->holdings_value, 0);
  EXPECT_FALSE(std::signbit(v->holdings_value));
  EXPECT_EQ(v->total_value, 100'000);
  EXPECT_EQ(v->return_rate, 0);

  auto d = build_simulation_dashboard(p, {}, {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(negative_zero(d->cash_pending));
  EXPECT_TRUE(negative_zero(d->realized_pnl));
  EXPECT_EQ(d->realized_pnl_rate, 0);
  EXPECT_TRUE(d->holdings.empty());
  EXPECT_TRUE(d->trade_history.empty());
  EXPECT_TRUE(d->can_step_next_day);
}

// Shares 1'000 at the NAV of 2024-03-08 (1.5) give 1'500; the NAV of 9 dated after the current
// date is ignored. The total is 50'000 + 1'194 + 1'500 = 52'694, and the return is (52'694 -
// 100'000) / 100'000 = -0.47306.
TEST(Valuation, CashPendingAndHoldingsMakeTheTotal) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.cash_available = 50'000;
  // The settlement falls due after the current date and still counts in cash_pending.
  p.pending_settlements = {{.amount = 1'194, .available_on = "2024-03-09"}};
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1'000, 1'000)};
  FundHistoryMap map{{"A", {{"2024-03-07", 1.4}, {"2024-03-08", 1.5}, {"2024-03-09", 9}}}};
  auto v = compute_asset_snapshot(p, map);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->cash_pending, 1'194);
  EXPECT_EQ(v->holdings_value, 1'500);
  EXPECT_EQ(v->total_value, 52'694);
  EXPECT_DOUBLE_EQ(v->return_rate, -0.47306);
}

TEST(Valuation, AddsInStoredOrderCashAndPendingFirst) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.pending_settlements = {{.amount = 0.1, .available_on = "x"},
                           {.amount = 0.2, .available_on = "x"},
                           {.amount = 0.3, .available_on = "x"}};
  p.cash_available = 0;
  // The pending amounts are added left to right, and the next line shows that the other grouping
  // gives a different double.
  EXPECT_EQ(compute_asset_snapshot(p, {})->cash_pending, (0.1 + 0.2) + 0.3);
  EXPECT_NE((0.1 + 0.2) + 0.3, 0.1 + (0.2 + 0.3));

  p.pending_settlements = {{.amount = 0.2, .available_on = "x"}};
  p.cash_available = 0.1;
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1, 1)};
  FundHistoryMap map{{"A", {{"2024-03-08", 0.3}}}};
  // Cash plus pending is added first and holdings last: (0.1 + 0.2) + 0.3 with 1 share at NAV 0.3
  // gives 0.6000000000000001.
  EXPECT_EQ(compute_asset_snapshot(p, map)->total_value, 0.6000000000000001);
}

// Every NAV lies after the current date, so the lot adds nothing to holdings_value or the total,
// yet its row values 100 shares at the buy NAV of 1.5, which gives 150 and a pnl of 0 against the
// cost of 150.
TEST(Valuation, LotWithoutNavYetCountsAtBuyNavInItsRowOnly) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.holdings = {lot("lot-1", "A", "2024-03-01", 100, 150, 1.5)};
  FundHistoryMap map{{"A", {{"2024-03-09", 2}, {"2024-03-10", 3}}}};
  auto d = build_simulation_dashboard(p, map, {});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->holdings_value, 0);
  EXPECT_EQ(d->total_value, 100'000);
  ASSERT_EQ(d->holdings.size(), 1u);
  EXPECT_EQ(d->holdings[0].current_nav, 1.5);
  EXPECT_EQ(d->holdings[0].market_value, 150);
  EXPECT_EQ(d->holdings[0].pnl, 0);
}

// Hold days are the current date (2024-03-31) minus the buy date. The fee is 1.5% below 7 days,
// 0.5% from 7 to 29 days and 0 from 30 days. Selling needs at least one day, and a negative count
// falls in the 1.5% tier and cannot sell.
TEST(Valuation, HoldingRowsCarryHoldTimeFeeAndSellability) {
  struct Case {
    const char* buy_date;
    int64_t hold_days;
    double rate;
    bool can_sell;
  } cases[] = {
      {"2024-03-31", 0, 0.015, false},  {"2024-03-30", 1, 0.015, true},
      {"2024-03-25", 6, 0.015, true},   {"2024-03-24", 7, 0.005, true},
      {"2024-03-02", 29, 0.005, true},  {"2024-03-01", 30, 0, true},
      {"2024-04-02", -2, 0.015, false},  // a hand-edited buy date after the current date
  };
  for (const auto& c : cases) {
    auto p = project_on("2024-03-31", "2024-04-30");
    p.holdings = {lot("lot-1", "A", c.buy_date, 10, 10)};
    // This single NAV predates every buy date here and is used for every row: 10 shares × 2 = 20,
    // which is 10 above the cost of 10.
    FundHistoryMap map{{"A", {{"2024-03-01", 2}}}};
    auto d = build_simulation_dashboard(p, map, {});
    ASSERT_TRUE(d) << d.error();
    const auto& row = d->holdings.at(0);
    EXPECT_EQ(row.hold_days, c.hold_days) << c.buy_date;
    EXPECT_EQ(row.sell_fee_rate, c.rate) << c.buy_date;
    EXPECT_EQ(row.can_sell, c.can_sell) << c.buy_date;
    EXPECT_EQ(row.market_value, 20) << c.buy_date;
    EXPECT_EQ(row.sell_fee_amount, 20 * c.rate) << c.buy_date;
    EXPECT_EQ(row.pnl, 10) << c.buy_date;
  }
}

// Only the exact action "sell" counts, so "Sell" is excluded. The rate is the pnl sum over the
// cost sum, and it is 0 while that cost is 0. After the extra trade: 5 - 15 = -10 over a cost of
// 200. An empty list gives a pnl of -0.0.
TEST(Valuation, RealizedProfitCountsExactlySellRecords) {
  using T = model::SimulationTradeRecord;
  std::vector<T> trades = {
      T{.action = "buy", .cost = 1'000, .pnl = 0},
      T{.action = "sell", .cost = 0, .pnl = 5},
      T{.action = "Sell", .cost = 100, .pnl = 50},
  };
  auto r = compute_realized_pnl(trades);
  EXPECT_EQ(r.pnl, 5);
  EXPECT_EQ(r.rate, 0);

  trades.push_back(T{.action = "sell", .cost = 200, .pnl = -15});
  r = compute_realized_pnl(trades);
  EXPECT_EQ(r.pnl, -10);
  EXPECT_EQ(r.rate, -10.0 / 200);

  r = compute_realized_pnl({});
  EXPECT_TRUE(negative_zero(r.pnl));
  EXPECT_EQ(r.rate, 0);
}

// In the snapshot, a capital of magnitude 2^-53 or less yields a rate of 0, while 2^-52 is used as
// a divisor, with a total of 1 from the cash.
TEST(Valuation, ReturnRateTreatsCapitalBelowTwoToTheMinus52AsZero) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.cash_available = 1;
  for (double capital : {0.0, 0x1p-53, -0x1p-53}) {
    p.initial_capital = capital;
    EXPECT_EQ(compute_asset_snapshot(p, {})->return_rate, 0) << capital;
  }
  p.initial_capital = 0x1p-52;
  EXPECT_EQ(compute_asset_snapshot(p, {})->return_rate, (1 - 0x1p-52) / 0x1p-52);
}

// The stored project stays unchanged. The ranking rule is always reported as "today", and no next
// day can be stepped once the current date reaches the end date. Rankings pass through in their
// given order and trades come back newest first. Snapshots are sorted by date and keep their
// stored order on equal dates: 01(2), 02(4), 05(1), 05(3).
TEST(Valuation, DashboardCopiesOrdersAndAlwaysSaysToday) {
  auto p = project_on("2024-03-20", "2024-03-20");
  p.ranking_rule = "yesterday";
  p.trade_history = {{.id = "t1"}, {.id = "t2"}, {.id = "t3"}};
  p.asset_history = {snapshot("2024-03-05", 1), snapshot("2024-03-01", 2),
                     snapshot("2024-03-05", 3), snapshot("2024-03-02", 4)};
  auto stored = p;
  std::vector<model::FundRankingRow> rows(2);
  rows[0].code = "B";
  rows[1].code = "A";
  auto d = build_simulation_dashboard(p, {}, rows);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(p, stored);
  EXPECT_EQ(d->ranking_rule, "today");
  EXPECT_FALSE(d->can_step_next_day);
  EXPECT_EQ(d->rankings, rows);
  ASSERT_EQ(d->trade_history.size(), 3u);
  EXPECT_EQ(d->trade_history[0].id, "t3");
  EXPECT_EQ(d->trade_history[2].id, "t1");
  std::vector<double> totals;
  for (const auto& s : d->asset_snapshots)
    totals.push_back(s.total_value);
  EXPECT_EQ(totals, (std::vector<double>{2, 4, 1, 3}));
}

// Fund codes are matched exactly, so "b " misses the key "b". The first missing code in holdings
// order is named, before "C". Dates must be zero-padded, and rfind(prefix, 0) == 0 tests that the
// error starts with the prefix.
TEST(Valuation, DashboardFailsOnMissingFundOrBadDate) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1, 1), lot("lot-2", "b ", "2024-03-01", 1, 1),
                lot("lot-3", "C", "2024-03-01", 1, 1)};
  FundHistoryMap map{{"A", {}}, {"b", {}}};
  EXPECT_EQ(build_simulation_dashboard(p, map, {}).error(), "基金数据不存在: b ");
  EXPECT_EQ(compute_asset_snapshot(p, map).error(), "基金数据不存在: b ");

  p.holdings = {lot("lot-1", "A", "2024-3-01", 1, 1)};
  EXPECT_EQ(build_simulation_dashboard(p, map, {}).error().rfind("invalid date 2024-3-01: ", 0),
            0u);
  p.current_date = "tomorrow";
  EXPECT_EQ(build_simulation_dashboard(p, map, {}).error().rfind("invalid date tomorrow: ", 0), 0u);
}

// The snapshot shown is the latest dated on or before the current date, and among equal dates the
// one stored later. When none qualifies, the latest overall is used. Cash comes from the project,
// not from the snapshot.
TEST(Overview, ChoosesLatestSnapshotOnOrBeforeTheCurrentDate) {
  struct Case {
    const char* current;
    double total;
  } cases[] = {
      {"2024-01-06", 5},  // the one of 2024-01-05
      {"2024-01-01", 9},  // none on or before: the latest
      {"2024-01-09", 9},
      {"2024-01-02", 3},  // of two with that date, the one stored later
  };
  for (const auto& c : cases) {
    auto p = project_on(c.current, "2024-02-01");
    p.asset_history = {snapshot("2024-01-09", 9), snapshot("2024-01-02", 2),
                       snapshot("2024-01-05", 5), snapshot("2024-01-02", 3)};
    p.asset_history[1].cash_pending = 7;
    p.cash_available = 1;
    auto v = build_dashboard_overview(p);
    EXPECT_EQ(v.total_value, c.total) << c.current;
    EXPECT_EQ(v.cash_available, 1) << c.current;
    EXPECT_EQ(v.initial_capital, 100'000) << c.current;
    ASSERT_EQ(v.asset_snapshots.size(), 4u);
    EXPECT_EQ(v.asset_snapshots.front().date, "2024-01-02");
    EXPECT_EQ(v.asset_snapshots.back().date, "2024-01-09");
    EXPECT_TRUE(v.rankings.empty());
    EXPECT_TRUE(v.holdings.empty());
  }
}

// With no snapshots the total is the cash: (80'000 - 100'000) / 100'000 = -0.2. The realized rate
// is 2 / 10. An unparsable current date does not fail here. Unlike the snapshot, the overview
// needs a capital above 2^-52 before it divides.
TEST(Overview, WithoutSnapshotsFallsBackOnTheCash) {
  auto p = project_on("not a date", "2024-02-01");
  p.cash_available = 80'000;
  p.trade_history = {{.id = "buy A", .action = "buy"},
                     {.id = "buy B", .action = "buy"},
                     {.id = "sell A", .action = "sell", .cost = 10, .pnl = 2}};
  auto v = build_dashboard_overview(p);
  EXPECT_EQ(v.cash_pending, 0);
  EXPECT_EQ(v.holdings_value, 0);
  EXPECT_EQ(v.total_value, 80'000);
  EXPECT_DOUBLE_EQ(v.return_rate, -0.2);
  EXPECT_EQ(v.realized_pnl, 2);
  EXPECT_EQ(v.realized_pnl_rate, 0.2);
  EXPECT_EQ(v.ranking_rule, "today");
  ASSERT_EQ(v.trade_history.size(), 3u);
  EXPECT_EQ(v.trade_history[0].id, "sell A");
  EXPECT_EQ(v.trade_history[2].id, "buy A");

  p.initial_capital = 0;
  EXPECT_EQ(build_dashboard_overview(p).return_rate, 0);
  p.initial_capital = 0x1p-52;  // not above 2^-52
  EXPECT_EQ(build_dashboard_overview(p).return_rate, 0);
}

}  // namespace
}  // namespace nuvek::sim
