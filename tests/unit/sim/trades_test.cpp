/*
 * Tests the trade arithmetic on a project. apply_buy turns cash into a new holding lot and a trade
 * record. redemption_fee_rate and sale_shares set the terms of a sale, and apply_sale removes or
 * shrinks the lot, records the trade and parks the net proceeds as a settlement due the next day.
 * index_fund_name picks a fund name from an index list. Each refused call is checked to leave the
 * project equal to a copy taken before it.
 */
#include "simulation/trades.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "simulation/valuation.h"

namespace nuvek::sim {
namespace {

using test::lot;
using test::project_on;

// Fixed fund, lot and trade ids let the expected lot and record be written out in full.
BuyOrder buy(double nav, double amount) {
  return {.fund_code = "000001",
          .fund_name = "Alpha",
          .nav = nav,
          .amount = amount,
          .lot_id = "lot-7",
          .trade_id = "trade-8"};
}

TEST(Buy, SpendsTheCashOnANewLotAndRecordsIt) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.cash_available = 1'200;
  p.holdings = {lot("lot-1", "000001", "2024-03-01", 5, 5)};
  // Shares are amount over nav, 1200 / 1.2 = 1000; the buy date is the current date, the fee is 0,
  // and cost and net amount equal the amount.
  ASSERT_TRUE(apply_buy(p, buy(1.2, 1'200)));
  EXPECT_EQ(p.cash_available, 0);
  ASSERT_EQ(p.holdings.size(), 2u);  // a further lot, never merged
  // The new lot is appended after the old one even though both hold fund 000001.
  EXPECT_EQ(p.holdings[1], (model::SimulationHoldingLot{.id = "lot-7",
                                                        .fund_code = "000001",
                                                        .fund_name = "Alpha",
                                                        .buy_date = "2024-03-08",
                                                        .buy_nav = 1.2,
                                                        .shares = 1'200 / 1.2,
                                                        .principal = 1'200}));
  ASSERT_EQ(p.trade_history.size(), 1u);
  EXPECT_EQ(p.trade_history[0], (model::SimulationTradeRecord{.id = "trade-8",
                                                              .date = "2024-03-08",
                                                              .action = "buy",
                                                              .fund_code = "000001",
                                                              .fund_name = "Alpha",
                                                              .holding_id = "lot-7",
                                                              .shares = 1'200 / 1.2,
                                                              .nav = 1.2,
                                                              .amount = 1'200,
                                                              .fee = 0,
                                                              .net_amount = 1'200,
                                                              .cost = 1'200,
                                                              .pnl = 0,
                                                              .pnl_rate = 0,
                                                              .hold_days = 0}));
}

TEST(Buy, ShareCountThatIsNotAFiniteNumberStoresNothing) {
  auto p = project_on("2024-03-08", "2024-03-20");
  p.cash_available = 1e300;
  auto before = p;
  // 1e300 / 1e-300 overflows to infinity and 1e-300 / 1e300 underflows to zero; both are refused
  // with the same message.
  EXPECT_EQ(apply_buy(p, buy(1e-300, 1e300)).error(), "计算得到的买入份额无效");  // infinite
  EXPECT_EQ(apply_buy(p, buy(1e300, 1e-300)).error(), "计算得到的买入份额无效");  // zero
  // Neither refused buy touched the cash, lots or history.
  EXPECT_EQ(p, before);
}

TEST(Sale, FeeRateFallsWithTheWholeDaysHeld) {
  struct Case {
    int64_t days;
    double rate;
  } cases[] = {{1, 0.015}, {6, 0.015}, {7, 0.005}, {29, 0.005}, {30, 0}, {365, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(redemption_fee_rate(c.days), c.rate) << c.days;
}

TEST(Sale, SharesDefaultToTheWholeLotAndMustBePositiveFiniteAndHeld) {
  auto l = lot("lot-1", "A", "2024-03-01", 100, 100);
  // No count means the whole lot, and exactly the held count is allowed.
  EXPECT_EQ(sale_shares(std::nullopt, l).value(), 100);
  EXPECT_EQ(sale_shares(100.0, l).value(), 100);
  EXPECT_EQ(sale_shares(0.5, l).value(), 0.5);
  // Zero, negative zero, negatives, infinity and NaN all fail with the same message.
  for (double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(sale_shares(bad, l).error(), "卖出份额必须大于0") << bad;
  }
  // Even a tiny excess over the held shares is refused.
  EXPECT_EQ(sale_shares(100.000001, l).error(), "卖出份额不能超过持仓份额");
}

TEST(Sale, WholeLotHeldTenDaysParksNetProceedsUntilTheNextDay) {
  auto p = project_on("2024-03-11", "2024-03-20");
  p.cash_available = 500;
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1'000, 1'100)};
  // 1000 shares at 1.2 give 1200; 10 days means 0.5%, a fee of 6 and a net of 1194. The cost is
  // the whole principal of 1100, so the profit is 94. Cash stays 500 because the proceeds become a
  // settlement for the next day.
  ASSERT_TRUE(apply_sale(p, 0, {.nav = 1.2, .shares = 1'000, .hold_days = 10, .trade_id = "t"}));
  EXPECT_EQ(p.cash_available, 500);
  EXPECT_TRUE(p.holdings.empty());
  ASSERT_EQ(p.pending_settlements.size(), 1u);
  EXPECT_EQ(p.pending_settlements[0].amount, 1'194);
  EXPECT_EQ(p.pending_settlements[0].available_on, "2024-03-12");
  const auto& t = p.trade_history.at(0);
  EXPECT_EQ(t.action, "sell");
  EXPECT_EQ(t.holding_id, "lot-1");
  EXPECT_EQ(t.date, "2024-03-11");
  EXPECT_EQ(t.amount, 1'200);
  EXPECT_EQ(t.fee, 6);
  EXPECT_EQ(t.net_amount, 1'194);
  EXPECT_EQ(t.cost, 1'100);
  EXPECT_EQ(t.pnl, 94);
  EXPECT_EQ(t.pnl_rate, 94.0 / 1'100);
  EXPECT_EQ(t.hold_days, 10);
}

// Selling 150 of 300 shares halves the principal, 900 × 150 / 300 = 450, which is both the trade's
// cost and what the lot keeps; the lot stays at index 1.
TEST(Sale, PartOfALotKeepsItsPlaceWithThePrincipalLeft) {
  auto p = project_on("2024-03-11", "2024-03-20");
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1, 1), lot("lot-2", "B", "2024-03-01", 300, 900),
                lot("lot-3", "C", "2024-03-01", 1, 1)};
  ASSERT_TRUE(apply_sale(p, 1, {.nav = 2, .shares = 150, .hold_days = 10, .trade_id = "t"}));
  ASSERT_EQ(p.holdings.size(), 3u);
  EXPECT_EQ(p.holdings[1].id, "lot-2");
  EXPECT_EQ(p.holdings[1].shares, 150);
  EXPECT_EQ(p.holdings[1].principal, 450);
  EXPECT_EQ(p.trade_history.at(0).cost, 450);
}

// 1e-8 shares left still closes the lot; 2e-8 or about 3e-8 left keeps it.
TEST(Sale, ALotLeftWithAtMostTenToTheMinusEightSharesIsClosed) {
  struct Case {
    double held;
    double sold;
    std::size_t lots_left;
  } cases[] = {
      {2e-8, 1e-8, 0},  // exactly 1e-8 left (the subtraction is exact here)
      {3e-8, 1e-8, 1},
      {1, 1, 0},
      {1, 1 - 3e-8, 1},
  };
  for (const auto& c : cases) {
    auto p = project_on("2024-03-11", "2024-03-20");
    p.holdings = {lot("lot-1", "A", "2024-03-01", c.held, 10)};
    ASSERT_TRUE(apply_sale(p, 0, {.nav = 1, .shares = c.sold, .hold_days = 10, .trade_id = "t"}));
    EXPECT_EQ(p.holdings.size(), c.lots_left) << c.held << " " << c.sold;
  }
}

// With no principal the cost is 0, so all 5 of proceeds is profit and the rate is set to 0 instead
// of dividing by zero; 30 days means no fee. A sale on 31 December settles on 1 January.
TEST(Sale, CostOfZeroGivesZeroProfitRateAndSettlementCrossesTheYear) {
  auto p = project_on("2024-12-31", "2025-01-20");
  p.holdings = {lot("lot-1", "A", "2024-12-01", 10, 0)};
  ASSERT_TRUE(apply_sale(p, 0, {.nav = 1, .shares = 5, .hold_days = 30, .trade_id = "t"}));
  EXPECT_EQ(p.trade_history.at(0).pnl, 5);
  EXPECT_EQ(p.trade_history.at(0).pnl_rate, 0);
  EXPECT_EQ(p.holdings.at(0).principal, 0);
  EXPECT_EQ(p.pending_settlements.at(0).available_on, "2025-01-01");
}

// 1e300 shares at 1e300 overflow to infinity, so the sale is refused and the project is unchanged.
TEST(Sale, AFigureThatIsNotFiniteStoresNothing) {
  auto p = project_on("2024-03-11", "2024-03-20");
  p.holdings = {lot("lot-1", "A", "2024-03-01", 1e300, 1)};
  auto before = p;
  EXPECT_EQ(
      apply_sale(p, 0, {.nav = 1e300, .shares = 1e300, .hold_days = 10, .trade_id = "t"}).error(),
      "卖出计算结果无效");
  EXPECT_EQ(p, before);
}

// Codes match exactly, so "1 " finds nothing, and names are trimmed; only the first entry for a
// code counts, so "2" gives nothing because its first name is blank, though "Two" follows.
TEST(BuyName, FirstIndexEntryOfTheCodeDecides) {
  std::vector<std::pair<std::string, std::string>> names = {
      {"1", " One "}, {"2", "  "}, {"2", "Two"}, {"1", "Other"}};
  EXPECT_EQ(index_fund_name(names, "1"), "One");
  EXPECT_EQ(index_fund_name(names, "2"), std::nullopt);  // blank: the search ends there
  EXPECT_EQ(index_fund_name(names, "3"), std::nullopt);
  EXPECT_EQ(index_fund_name(names, "1 "), std::nullopt);
}

}  // namespace
}  // namespace nuvek::sim
