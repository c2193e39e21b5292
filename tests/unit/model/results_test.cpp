/*
 * Checks the model's JSON writers and the decoding of a metrics argument. The writers must emit
 * keys in a fixed order and give whole doubles a fraction or exponent. They must keep integers
 * exact up to the u64 and u32 limits, write -0.0 with its sign, turn NaN and infinities into null,
 * and write empty lists as []. The member writers are run inside an object that the caller opens
 * on a json::Writer. decode_metrics_arg is checked against object, array, null and absent input
 * with exact error texts, and it must read back what write_metrics_field writes.
 */
#include "model/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nuvek::model {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The name holds a quote and a tab to test escaping. The metrics integers sit at the u64 and u32
// maxima, and a double could not hold the u64 one exactly.
FundRankingRow sample_row() {
  return {.code = "000001",
          .name = "华夏\"成长\"\t",
          .score = 0.875,
          .catch_up_score = 2,
          .drawdown_score = -0.5,
          .ath_score = std::nullopt,
          .daily_change_rate = 0,
          .metrics = {.score = 0.875,
                      .total_profit_rank = 18446744073709551615u,
                      .profitable_periods = 4294967295u,
                      .period_profit_ranks = {3, 1},
                      .period_unit = "month"},
          .remote_only = true};
}

// catch_up_score 2 is written as 2.0, daily_change_rate 0 as 0.0 and the absent ath_score as null.
// The key order here is the one every ranking row must follow.
constexpr std::string_view sample_row_json =
    R"({"code":"000001","name":"华夏\"成长\"\t","score":0.875,"catch_up_score":2.0,)"
    R"("drawdown_score":-0.5,"ath_score":null,"daily_change_rate":0.0,)"
    R"("metrics":{"score":0.875,"total_profit_rank":18446744073709551615,)"
    R"("profitable_periods":4294967295,"period_profit_ranks":[3,1],"period_unit":"month"},)"
    R"("remote_only":true})";

TEST(ResultEncoders, RankingRowsWriteEveryKeyInOrder) {
  std::vector<FundRankingRow> rows{sample_row()};
  EXPECT_EQ(write_ranking_rows_json(rows), "[" + std::string(sample_row_json) + "]");
  EXPECT_EQ(write_ranking_rows_json({}), "[]");
}

// Every non-finite double becomes null, signed NaN included, while the integer metrics stay exact.
// Clearing the period ranks gives [].
TEST(ResultEncoders, NonFiniteNumbersAreNull) {
  FundRankingRow row = sample_row();
  row.score = nan;
  row.catch_up_score = inf;
  row.drawdown_score = -inf;
  row.ath_score = -nan;
  // 1e308 * 10 overflows to infinity, one more way to reach a non-finite value.
  row.daily_change_rate = 1e308 * 10;
  row.metrics.score = nan;
  row.metrics.period_profit_ranks.clear();
  std::vector<FundRankingRow> rows{row};
  EXPECT_EQ(write_ranking_rows_json(rows),
            R"([{"code":"000001","name":"华夏\"成长\"\t","score":null,"catch_up_score":null,)"
            R"("drawdown_score":null,"ath_score":null,"daily_change_rate":null,)"
            R"("metrics":{"score":null,"total_profit_rank":18446744073709551615,)"
            R"("profitable_periods":4294967295,"period_profit_ranks":[],"period_unit":"month"},)"
            R"("remote_only":true}])");
}

TEST(ResultEncoders, DashboardWritesAllTwentyKeysAndEmptyListsAsArrays) {
  SimulationDashboardView empty{.id = "sim-1",
                                .name = "测试",
                                .start_date = "2024-01-02",
                                .current_date = "2024-01-03",
                                .latest_date = "2024-03-01",
                                .ranking_period = "one_year",
                                .ranking_rule = "today",
                                .initial_capital = 100000,
                                .cash_available = 99999.5,
                                .cash_pending = 0,
                                .holdings_value = -0.0,
                                .total_value = 1e21,
                                .return_rate = 1.5e-7,
                                .can_step_next_day = true,
                                .realized_pnl = 0,
                                .realized_pnl_rate = nan,
                                .rankings = {},
                                .holdings = {},
                                .trade_history = {},
                                .asset_snapshots = {}};
  // 100000 gains .0 and -0.0 keeps its sign. 1e21 and 1.5e-7 use exponent form with no forced
  // fraction, and the NaN realized_pnl_rate becomes null.
  EXPECT_EQ(write_simulation_dashboard_json(empty),
            R"({"id":"sim-1","name":"测试","start_date":"2024-01-02","current_date":"2024-01-03",)"
            R"("latest_date":"2024-03-01","ranking_period":"one_year","ranking_rule":"today",)"
            R"("initial_capital":100000.0,"cash_available":99999.5,"cash_pending":0.0,)"
            R"("holdings_value":-0.0,"total_value":1e21,"return_rate":1.5e-7,)"
            R"("can_step_next_day":true,"realized_pnl":0.0,"realized_pnl_rate":null,)"
            R"("rankings":[],"holdings":[],"trade_history":[],"asset_snapshots":[]})");

  // The full copy keeps every scalar except can_step_next_day and realized_pnl_rate, and puts one
  // element in each list so the nested objects can be checked.
  SimulationDashboardView full = empty;
  full.realized_pnl_rate = 0.25;
  full.can_step_next_day = false;
  full.rankings = {sample_row()};
  // Holding fields go in the order id, fund_code, fund_name, buy_date, buy_nav, shares, principal,
  // current_nav, market_value, pnl, hold_days, sell_fee_rate, sell_fee_amount, can_sell. hold_days
  // is written as the integer 3, and the other numbers as doubles.
  full.holdings = {{"lot-1", "000001", "基金", "2024-01-02", 1.5, 1000, 1500, 1.6, 1600, 100, 3,
                    0.015, 24, false}};
  // The trade's last field, hold_days, is also written without a fraction, so it is the one
  // integer among the trade's doubles.
  full.trade_history = {{"trade-1", "2024-01-02", "buy", "000001", "基金", "lot-1", 1000, 1.5, 1500,
                         0, 1500, 1500, 0, 0, 0}};
  full.asset_snapshots = {{"2024-01-02", 98500, 0, 1500, 100000, 0}};
  EXPECT_EQ(write_simulation_dashboard_json(full),
            R"({"id":"sim-1","name":"测试","start_date":"2024-01-02","current_date":"2024-01-03",)"
            R"("latest_date":"2024-03-01","ranking_period":"one_year","ranking_rule":"today",)"
            R"("initial_capital":100000.0,"cash_available":99999.5,"cash_pending":0.0,)"
            R"("holdings_value":-0.0,"total_value":1e21,"return_rate":1.5e-7,)"
            R"("can_step_next_day":false,"realized_pnl":0.0,"realized_pnl_rate":0.25,)"
            R"("rankings":[)" +
                std::string(sample_row_json) +
                R"(],"holdings":[{"id":"lot-1","fund_code":"000001","fund_name":"基金",)"
                R"("buy_date":"2024-01-02","buy_nav":1.5,"shares":1000.0,"principal":1500.0,)"
                R"("current_nav":1.6,"market_value":1600.0,"pnl":100.0,"hold_days":3,)"
                R"("sell_fee_rate":0.015,"sell_fee_amount":24.0,"can_sell":false}],)"
                R"("trade_history":[{"id":"trade-1","date":"2024-01-02","action":"buy",)"
                R"("fund_code":"000001","fund_name":"基金","holding_id":"lot-1","shares":1000.0,)"
                R"("nav":1.5,"amount":1500.0,"fee":0.0,"net_amount":1500.0,"cost":1500.0,)"
                R"("pnl":0.0,"pnl_rate":0.0,"hold_days":0}],)"
                R"("asset_snapshots":[{"date":"2024-01-02","cash_available":98500.0,)"
                R"("cash_pending":0.0,"holdings_value":1500.0,"total_value":100000.0,)"
                R"("return_rate":0.0}]})");

  // The member writer is the dashboard's own form of its last key.
  json::Writer w;
  // write_asset_snapshots_field adds only the key and its array, so the caller must open and close
  // the object around it.
  w.begin_object();
  write_asset_snapshots_field(w, full.asset_snapshots);
  w.end_object();
  EXPECT_EQ(w.str(), R"({"asset_snapshots":[{"date":"2024-01-02","cash_available":98500.0,)"
                     R"("cash_pending":0.0,"holdings_value":1500.0,"total_value":100000.0,)"
                     R"("return_rate":0.0}]})");
}

TEST(ResultEncoders, SummariesFundHistoriesAndActualHoldings) {
  // Seven positional fields. total_value is written as 100000.0 and the negative rate as -0.0125.
  SimulationProjectSummary summary{"sim-1",      "a",    "2024-01-02", "2024-01-03",
                                   "2024-03-01", 100000, -0.0125};
  constexpr std::string_view summary_json =
      R"({"id":"sim-1","name":"a","start_date":"2024-01-02","current_date":"2024-01-03",)"
      R"("latest_date":"2024-03-01","total_value":100000.0,"return_rate":-0.0125})";
  EXPECT_EQ(write_project_summary_json(summary), summary_json);
  std::vector<SimulationProjectSummary> two{summary, summary};
  // Summaries are joined with commas inside one array, and a repeated summary is written twice
  // unchanged.
  EXPECT_EQ(write_project_summaries_json(two),
            "[" + std::string(summary_json) + "," + std::string(summary_json) + "]");

  SimulationFundHistory history{
      "000001", {{"2024-01-02", 1}, {"2024-01-03", inf}}, {80, 2, 1, {}, "month"}};
  EXPECT_EQ(write_fund_history_json(history),
            R"({"code":"000001","points":[{"date":"2024-01-02","nav":1.0},)"
            R"({"date":"2024-01-03","nav":null}],"metrics":{"score":80.0,"total_profit_rank":2,)"
            R"("profitable_periods":1,"period_profit_ranks":[],"period_unit":"month"}})");

  std::vector<ActualHoldingView> rows{
      {"000001", "基金", 2000, 1000.5, "2024-01-02", "2024-03-01", 2.1, 2101.05, 101.05, nan}};
  EXPECT_EQ(write_actual_holding_rows_json(rows),
            R"([{"fund_code":"000001","fund_name":"基金","principal_total":2000.0,)"
            R"("shares_total":1000.5,"last_buy_date":"2024-01-02","latest_nav_date":"2024-03-01",)"
            R"("latest_nav":2.1,"market_value":2101.05,"pnl_amount":101.05,"pnl_rate":null}])");
  EXPECT_EQ(write_actual_holding_rows_json({}), "[]");
}

TEST(ResultEncoders, PointsAndMetricsMembersForEventPayloads) {
  std::vector<NavPoint> navs{{"2024-01-02", 1.25}};
  // Both point types write the key "nav", so a NAV series and a price series give the same text.
  std::vector<PricePoint> prices{{"2024-01-02", 1.25}};
  for (int i = 0; i < 2; ++i) {
    json::Writer w;
    w.begin_object();
    if (i == 0) {
      write_points_field(w, navs);
    } else {
      write_points_field(w, prices);
    }
    // write_metrics_field follows in the same object, and the writer puts the comma between the
    // two members.
    write_metrics_field(w, {1, 2, 3, {4}, "month"});
    w.end_object();
    EXPECT_EQ(w.str(), R"({"points":[{"date":"2024-01-02","nav":1.25}],"metrics":{"score":1.0,)"
                       R"("total_profit_rank":2,"profitable_periods":3,"period_profit_ranks":[4],)"
                       R"("period_unit":"month"}})");
  }
}

// One decode case: an absent raw means no argument was passed, and value is compared only when
// error is empty.
struct MetricsCase {
  std::optional<std::string_view> raw;
  std::string_view error;  // "" when it decodes
  std::optional<ScoreBreakdown> value;
};

TEST(MetricsArgument, DecodesObjectArrayNullOrAbsent) {
  const ScoreBreakdown five{80, 2, 3, {4, 5}, "month"};
  // Absent, null and padded null decode to no metrics. The object form ignores unknown keys such
  // as extra and takes keys in any order, and 8e1 counts as 80 for the f64 score. The array form
  // binds the five fields by position.
  const MetricsCase cases[] = {
      {std::nullopt, "", std::nullopt},
      {"null", "", std::nullopt},
      {" null ", "", std::nullopt},
      {R"({"score":80,"total_profit_rank":2,"profitable_periods":3,"period_profit_ranks":[4,5],)"
       R"("period_unit":"month","extra":{"a":[1]}})",
       "", five},
      {R"([80.0,2,3,[4,5],"month"])", "", five},
      {R"({"period_unit":"month","period_profit_ranks":[4,5],"profitable_periods":3,)"
       R"("total_profit_rank":2,"score":8e1})",
       "", five},
      {"{}", "missing field `score`", std::nullopt},
      {R"({"score":1,"total_profit_rank":2,"profitable_periods":3,"period_profit_ranks":[]})",
       "missing field `period_unit`", std::nullopt},
      {R"([1,2,3,[]])", "invalid length 4, expected struct ScoreBreakdown with 5 elements",
       std::nullopt},
      {R"([1,2,3,[],"m",6])", "invalid length 6, expected fewer elements in array", std::nullopt},
      {R"([1,2,3,[],"m",6,[7],{}])", "invalid length 8, expected fewer elements in array",
       std::nullopt},
      {"true", "invalid type: boolean `true`, expected struct ScoreBreakdown", std::nullopt},
      {"80", "invalid type: integer `80`, expected struct ScoreBreakdown", std::nullopt},
      {R"("x")", "invalid type: string \"x\", expected struct ScoreBreakdown", std::nullopt},
      {R"([1,2,4294967296,[],"m"])", "invalid value: integer `4294967296`, expected u32",
       std::nullopt},
      {R"([1,-2,3,[],"m"])", "invalid value: integer `-2`, expected u64", std::nullopt},
      {R"([1,2.5,3,[],"m"])", "invalid type: floating point `2.5`, expected u64", std::nullopt},
      {R"([1,2,3,[1,null],"m"])", "invalid type: null, expected u64", std::nullopt},
      {R"([1,2,3,null,"m"])", "invalid type: null, expected a sequence", std::nullopt},
      {R"([null,2,3,[],"m"])", "invalid type: null, expected f64", std::nullopt},
      {R"([1,2,3,[],null])", "invalid type: null, expected a string", std::nullopt},
      {R"({"score":1,"score":1})", "duplicate field `score`", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_metrics_arg(c.raw);
    std::string label(c.raw.value_or("<absent>"));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << label << ": " << r.error();
      // *r is itself optional, so null and absent input compare equal to std::nullopt.
      EXPECT_EQ(*r, c.value) << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), c.error) << label;
    }
  }
}

// The metrics written for the sample row, with the u64 and u32 maxima, must decode back to equal
// values.
TEST(MetricsArgument, WrittenMetricsDecodeBackToTheSameValues) {
  std::vector<FundRankingRow> rows{sample_row()};
  json::Writer w;
  write_metrics_field(w, rows[0].metrics);
  std::string member = w.take();
  // Strips the "metrics": key so only the object value reaches the decoder, which takes a bare
  // value.
  std::string_view value = std::string_view(member).substr(std::string_view("\"metrics\":").size());
  auto back = decode_metrics_arg(value);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, rows[0].metrics);
}

}  // namespace
}  // namespace nuvek::model
