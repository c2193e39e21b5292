/*
 * Values a project at its current date and builds its dashboards, working only on data already
 * loaded. compute_asset_snapshot adds the pending cash and the holdings at their NAV on or before
 * the current date, then derives the total and the return. build_simulation_dashboard adds one row
 * per lot, with days held and sell fee, and copies those snapshot figures.
 * build_dashboard_overview only reads the stored snapshots. Both dashboards start from
 * dashboard_head, and every ratio goes through rate_of.
 */
#include "simulation/valuation.h"

#include <cmath>

#include "model/ranking.h"
#include "simulation/dates.h"

namespace nuvek::sim {
namespace {

std::string missing_fund(std::string_view code) {
  return "基金数据不存在: " + std::string(code);
}

// For example a gain of 5,000 on 100,000 gives 0.05; a base of 0, or one below 2^-52 in magnitude,
// gives 0 instead of dividing.
double rate_of(double gain, double base) noexcept {
  return std::abs(base) < tiny_divisor ? 0 : gain / base;
}

// Trades are appended as they happen, so the reversed copy lists the newest first.
std::vector<model::SimulationTradeRecord> newest_first(
    const std::vector<model::SimulationTradeRecord>& trades) {
  return {trades.rbegin(), trades.rend()};
}

std::vector<model::SimulationAssetSnapshot> snapshots_by_date(
    const model::SimulationProjectStored& project) {
  // Sorts a copy, so the project's stored order is unchanged.
  auto snapshots = project.asset_history;
  model::sort_asset_snapshots_by_date(snapshots);
  return snapshots;
}

// The header fields both dashboards copy from the project.
model::SimulationDashboardView dashboard_head(const model::SimulationProjectStored& project) {
  model::SimulationDashboardView view;
  view.id = project.id;
  view.name = project.name;
  view.start_date = project.start_date;
  view.current_date = project.current_date;
  view.latest_date = project.latest_date;
  view.ranking_period = project.ranking_period;
  view.ranking_rule = std::string(model::default_ranking_rule());
  view.initial_capital = project.initial_capital;
  view.cash_available = project.cash_available;
  // Compares the date strings character by character.
  view.can_step_next_day = project.current_date < project.latest_date;
  auto realized = compute_realized_pnl(project.trade_history);
  view.realized_pnl = realized.pnl;
  view.realized_pnl_rate = realized.rate;
  view.trade_history = newest_first(project.trade_history);
  view.asset_snapshots = snapshots_by_date(project);
  return view;
}

}  // namespace

Result<AssetValues> compute_asset_snapshot(const model::SimulationProjectStored& project,
                                           const FundHistoryMap& map) {
  AssetValues v;
  // Starting at -0.0 keeps an empty sum negative zero, as the stored snapshots show it.
  v.cash_pending = -0.0;
  for (const auto& s : project.pending_settlements)
    v.cash_pending += s.amount;
  v.holdings_value = 0;
  for (const auto& lot : project.holdings) {
    auto entry = map.find(lot.fund_code);
    // A held fund missing from the map fails the whole valuation.
    if (entry == map.end()) return fail(missing_fund(lot.fund_code));
    // A lot with no NAV yet adds nothing here, whereas the dashboard row falls back to the buy
    // NAV.
    if (auto nav = nav_on_or_before(entry->second, project.current_date)) {
      v.holdings_value += *nav * lot.shares;
    }
  }
  // For example cash 50,000, pending 597 and holdings 52,403 give a total of 103,000.
  v.total_value = (project.cash_available + v.cash_pending) + v.holdings_value;
  // With the total of 103,000 and capital of 100,000 the return is 0.03.
  v.return_rate = rate_of(v.total_value - project.initial_capital, project.initial_capital);
  return v;
}

RealizedPnl compute_realized_pnl(std::span<const model::SimulationTradeRecord> trades) noexcept {
  // Both sums start at -0.0 for the same reason as the pending cash: with no sells they stay
  // negative zero.
  double pnl = -0.0;
  double cost = -0.0;
  for (const auto& t : trades) {
    if (t.action != "sell") continue;
    pnl += t.pnl;
    cost += t.cost;
  }
  // The rate is total pnl over total cost of all sells, for example 117 / 480 = 0.24375.
  return {pnl, rate_of(pnl, cost)};
}

// Edges: 6 days gives 0.015, 7 and 29 give 0.005, 30 gives 0.
double redemption_fee_rate(int64_t hold_days) noexcept {
  if (hold_days < 7) return 0.015;
  if (hold_days < 30) return 0.005;
  return 0;
}

Result<model::SimulationDashboardView> build_simulation_dashboard(
    const model::SimulationProjectStored& project, const FundHistoryMap& map,
    model::RankingRows rankings) {
  auto current = parse_date(project.current_date);
  if (!current) return fail(std::move(current.error()));

  std::vector<model::SimulationHoldingView> rows;
  rows.reserve(project.holdings.size());
  for (const auto& lot : project.holdings) {
    auto entry = map.find(lot.fund_code);
    if (entry == map.end()) return fail(missing_fund(lot.fund_code));
    auto bought = parse_date(lot.buy_date);
    if (!bought) return fail(std::move(bought.error()));
    // Days are truncated, and can_sell below needs a full day, the same check sell_locked makes.
    int64_t held = holding_seconds(*bought, *current);
    int64_t days = held / seconds_per_day;
    model::SimulationHoldingView row;
    row.id = lot.id;
    row.fund_code = lot.fund_code;
    row.fund_name = lot.fund_name;
    row.buy_date = lot.buy_date;
    row.buy_nav = lot.buy_nav;
    row.shares = lot.shares;
    row.principal = lot.principal;
    // Without a NAV on or before the current date the row uses the buy NAV, so its market value
    // can differ from holdings_value, which leaves such lots out.
    row.current_nav = nav_on_or_before(entry->second, project.current_date).value_or(lot.buy_nav);
    row.market_value = lot.shares * row.current_nav;
    row.pnl = row.market_value - lot.principal;
    row.hold_days = days;
    row.sell_fee_rate = redemption_fee_rate(days);
    // This is the fee apply_sale would charge on a sale of the whole lot at this NAV.
    row.sell_fee_amount = row.market_value * row.sell_fee_rate;
    row.can_sell = held >= seconds_per_day;
    rows.push_back(std::move(row));
  }

  // Any failure here also fails the dashboard, even after all rows were built.
  auto assets = compute_asset_snapshot(project, map);
  if (!assets) return fail(std::move(assets.error()));
  auto view = dashboard_head(project);
  view.cash_pending = assets->cash_pending;
  view.holdings_value = assets->holdings_value;
  view.total_value = assets->total_value;
  view.return_rate = assets->return_rate;
  view.rankings = std::move(rankings);
  view.holdings = std::move(rows);
  return view;
}

model::SimulationDashboardView build_dashboard_overview(
    const model::SimulationProjectStored& project) {
  auto view = dashboard_head(project);
  const auto& snapshots = view.asset_snapshots;
  const model::SimulationAssetSnapshot* chosen = nullptr;
  // Walks from the latest date back and takes the first snapshot not after the current date.
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
    if (it->date <= project.current_date) {
      chosen = &*it;
      break;
    }
  }
  // All later than the current date: the latest one stands in.
  if (!chosen && !snapshots.empty()) chosen = &snapshots.back();
  if (chosen) {
    view.cash_pending = chosen->cash_pending;
    view.holdings_value = chosen->holdings_value;
    view.total_value = chosen->total_value;
    view.return_rate = chosen->return_rate;
  } else {
    view.cash_pending = 0;
    view.holdings_value = 0;
    view.total_value = project.cash_available;
    view.return_rate =
        std::abs(project.initial_capital) > tiny_divisor
            ? (project.cash_available - project.initial_capital) / project.initial_capital
            : 0;
  }
  return view;
}

}  // namespace nuvek::sim
