#pragma once
// Records that exist only to be answered to the front end, and their compact JSON forms. Every
// key is always written in table order; a number that is not finite is written as null.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "model/fund.h"
#include "model/project.h"
#include "result.h"

namespace nuvek::model {

struct ScoreBreakdown {
  double score = 0;
  uint64_t total_profit_rank = 0;
  uint32_t profitable_periods = 0;
  std::vector<uint64_t> period_profit_ranks;  // oldest period first
  std::string period_unit;
  bool operator==(const ScoreBreakdown&) const = default;
};

struct FundRankingRow {
  std::string code;
  std::string name;
  double score = 0;
  double catch_up_score = 0;
  double drawdown_score = 0;
  std::optional<double> ath_score;
  double daily_change_rate = 0;
  ScoreBreakdown metrics;
  bool remote_only = true;
  bool operator==(const FundRankingRow&) const = default;
};

// A dashboard's ranking rows: the ones the vector holds, or rows shared with the fund index
// cache through a handle to them, so that a dashboard answers what the cache keeps without a copy.
// Shared rows are read only and the vector stays empty beside them; everything that reads the
// rows goes through rows() (or the members below that use it). It is a vector so that the code
// that builds rows of its own, and reads or fills records generically, takes it as one.
class RankingRows : public std::vector<FundRankingRow> {
 public:
  using iterator = std::vector<FundRankingRow>::const_iterator;

  RankingRows() = default;
  RankingRows(std::vector<FundRankingRow> rows)  // NOLINT: takes the rows over
      : vector(std::move(rows)) {}
  RankingRows(std::initializer_list<FundRankingRow> rows) : vector(rows) {}
  explicit RankingRows(std::shared_ptr<const std::vector<FundRankingRow>> shared)
      : shared_(std::move(shared)) {}

  const std::vector<FundRankingRow>& rows() const noexcept { return shared_ ? *shared_ : *this; }
  std::size_t size() const noexcept { return rows().size(); }
  bool empty() const noexcept { return rows().empty(); }
  const FundRankingRow& operator[](std::size_t i) const noexcept { return rows()[i]; }
  iterator begin() const noexcept { return rows().begin(); }
  iterator end() const noexcept { return rows().end(); }

  friend bool operator==(const RankingRows& a, const RankingRows& b) {
    return a.rows() == b.rows();
  }
  friend bool operator==(const RankingRows& a, const std::vector<FundRankingRow>& b) {
    return a.rows() == b;
  }

 private:
  std::shared_ptr<const std::vector<FundRankingRow>> shared_;  // none: the vector's own rows
};

// Read and written as an array of rows.
bool read_value(json::Reader& r, RankingRows& rows);
void write_value(json::Writer& w, const RankingRows& rows);

struct SimulationProjectSummary {
  std::string id;
  std::string name;
  std::string start_date;
  std::string current_date;
  std::string latest_date;
  double total_value = 0;
  double return_rate = 0;
  bool operator==(const SimulationProjectSummary&) const = default;
};

struct SimulationHoldingView {
  std::string id;
  std::string fund_code;
  std::string fund_name;
  std::string buy_date;
  double buy_nav = 0;
  double shares = 0;
  double principal = 0;
  double current_nav = 0;
  double market_value = 0;
  double pnl = 0;
  int64_t hold_days = 0;
  double sell_fee_rate = 0;
  double sell_fee_amount = 0;
  bool can_sell = false;
  bool operator==(const SimulationHoldingView&) const = default;
};

struct SimulationDashboardView {
  std::string id;
  std::string name;
  std::string start_date;
  std::string current_date;
  std::string latest_date;
  std::string ranking_period;
  std::string ranking_rule;
  double initial_capital = 0;
  double cash_available = 0;
  double cash_pending = 0;
  double holdings_value = 0;
  double total_value = 0;
  double return_rate = 0;
  bool can_step_next_day = false;
  double realized_pnl = 0;
  double realized_pnl_rate = 0;
  RankingRows rankings;
  std::vector<SimulationHoldingView> holdings;
  std::vector<SimulationTradeRecord> trade_history;
  std::vector<SimulationAssetSnapshot> asset_snapshots;  // the project's asset_history
  bool operator==(const SimulationDashboardView&) const = default;
};

struct SimulationFundHistory {
  std::string code;
  std::vector<PricePoint> points;
  ScoreBreakdown metrics;
  bool operator==(const SimulationFundHistory&) const = default;
};

struct ActualHoldingView {
  std::string fund_code;
  std::string fund_name;
  double principal_total = 0;
  double shares_total = 0;
  std::string last_buy_date;
  std::string latest_nav_date;
  double latest_nav = 0;
  double market_value = 0;
  double pnl_amount = 0;
  double pnl_rate = 0;
  bool operator==(const ActualHoldingView&) const = default;
};

// ---- encoders; none can fail ----

// A JSON array of row objects.
void write_ranking_rows(json::Writer& w, std::span<const FundRankingRow> rows);
std::string write_ranking_rows_json(std::span<const FundRankingRow> rows);

// The member "metrics" with its object.
void write_metrics_field(json::Writer& w, const ScoreBreakdown& metrics);

void write_project_summary(json::Writer& w, const SimulationProjectSummary& summary);
std::string write_project_summary_json(const SimulationProjectSummary& summary);
std::string write_project_summaries_json(std::span<const SimulationProjectSummary> summaries);

void write_simulation_dashboard(json::Writer& w, const SimulationDashboardView& dashboard);
std::string write_simulation_dashboard_json(const SimulationDashboardView& dashboard);

// The member "asset_snapshots" with its array.
void write_asset_snapshots_field(json::Writer& w,
                                 std::span<const SimulationAssetSnapshot> snapshots);

// The member "points" with its array of {"date", "nav"} objects.
void write_points_field(json::Writer& w, std::span<const PricePoint> points);
void write_points_field(json::Writer& w, std::span<const NavPoint> points);

std::string write_fund_history_json(const SimulationFundHistory& history);
std::string write_actual_holding_rows_json(std::span<const ActualHoldingView> rows);

// ---- the command argument `metrics` ----

// `raw` is the JSON text of the argument's value, none when the key is absent. Absent or null
// gives none. The error is the reader's message without a place; the command layer wraps it.
Result<std::optional<ScoreBreakdown>> decode_metrics_arg(std::optional<std::string_view> raw);

}  // namespace nuvek::model

template <>
struct nuvek::json::Describe<nuvek::model::ScoreBreakdown> {
  using T = nuvek::model::ScoreBreakdown;
  static constexpr std::string_view name = "ScoreBreakdown";
  static constexpr auto fields = std::make_tuple(
      field("score", &T::score), field("total_profit_rank", &T::total_profit_rank),
      field("profitable_periods", &T::profitable_periods),
      field("period_profit_ranks", &T::period_profit_ranks), field("period_unit", &T::period_unit));
};

template <>
struct nuvek::json::Describe<nuvek::model::FundRankingRow> {
  using T = nuvek::model::FundRankingRow;
  static constexpr std::string_view name = "FundRankingRow";
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("name", &T::name), field("score", &T::score),
      field("catch_up_score", &T::catch_up_score), field("drawdown_score", &T::drawdown_score),
      field("ath_score", &T::ath_score), field("daily_change_rate", &T::daily_change_rate),
      field("metrics", &T::metrics), field("remote_only", &T::remote_only));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationProjectSummary> {
  using T = nuvek::model::SimulationProjectSummary;
  static constexpr std::string_view name = "SimulationProjectSummary";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("start_date", &T::start_date),
      field("current_date", &T::current_date), field("latest_date", &T::latest_date),
      field("total_value", &T::total_value), field("return_rate", &T::return_rate));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationHoldingView> {
  using T = nuvek::model::SimulationHoldingView;
  static constexpr std::string_view name = "SimulationHoldingView";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("fund_code", &T::fund_code), field("fund_name", &T::fund_name),
      field("buy_date", &T::buy_date), field("buy_nav", &T::buy_nav), field("shares", &T::shares),
      field("principal", &T::principal), field("current_nav", &T::current_nav),
      field("market_value", &T::market_value), field("pnl", &T::pnl),
      field("hold_days", &T::hold_days), field("sell_fee_rate", &T::sell_fee_rate),
      field("sell_fee_amount", &T::sell_fee_amount), field("can_sell", &T::can_sell));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationDashboardView> {
  using T = nuvek::model::SimulationDashboardView;
  static constexpr std::string_view name = "SimulationDashboardView";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("start_date", &T::start_date),
      field("current_date", &T::current_date), field("latest_date", &T::latest_date),
      field("ranking_period", &T::ranking_period), field("ranking_rule", &T::ranking_rule),
      field("initial_capital", &T::initial_capital), field("cash_available", &T::cash_available),
      field("cash_pending", &T::cash_pending), field("holdings_value", &T::holdings_value),
      field("total_value", &T::total_value), field("return_rate", &T::return_rate),
      field("can_step_next_day", &T::can_step_next_day), field("realized_pnl", &T::realized_pnl),
      field("realized_pnl_rate", &T::realized_pnl_rate), field("rankings", &T::rankings),
      field("holdings", &T::holdings), field("trade_history", &T::trade_history),
      field("asset_snapshots", &T::asset_snapshots));
};

template <>
struct nuvek::json::Describe<nuvek::model::SimulationFundHistory> {
  using T = nuvek::model::SimulationFundHistory;
  static constexpr std::string_view name = "SimulationFundHistory";
  static constexpr auto fields = std::make_tuple(
      field("code", &T::code), field("points", &T::points), field("metrics", &T::metrics));
};

template <>
struct nuvek::json::Describe<nuvek::model::ActualHoldingView> {
  using T = nuvek::model::ActualHoldingView;
  static constexpr std::string_view name = "ActualHoldingView";
  static constexpr auto fields = std::make_tuple(
      field("fund_code", &T::fund_code), field("fund_name", &T::fund_name),
      field("principal_total", &T::principal_total), field("shares_total", &T::shares_total),
      field("last_buy_date", &T::last_buy_date), field("latest_nav_date", &T::latest_nav_date),
      field("latest_nav", &T::latest_nav), field("market_value", &T::market_value),
      field("pnl_amount", &T::pnl_amount), field("pnl_rate", &T::pnl_rate));
};
