/*
 * Buys a fund into a new lot and sells shares out of a lot at the project's current simulated
 * date. buy_holding_lot and sell_holding_lot take the project's file lock and run buy_locked or
 * sell_locked through within_lock_deadline: reload the project, check the request, fetch the
 * fund's full NAV history up to the current date, read that day's NAV, load the ranking for the
 * fund name and the dashboard rows, then change the project with apply_buy or apply_sale.
 * store_trade then loads the other holdings' histories, records a snapshot and saves. After the
 * lock is released the dashboard is built from the project, map and rankings the locked part left
 * in the caller's variables, and the state-changed event is sent.
 */
#include "simulation/trades.h"

// g++ 12 pairs the aligned_alloc inside Asio's coroutine-frame operator new with the frame's own
// operator delete and warns falsely once large frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cmath>

#include "json/utf8.h"
#include "model/ranking.h"
#include "server/fund.h"
#include "simulation/calendar.h"
#include "simulation/dashboard.h"
#include "simulation/dates.h"
#include "simulation/events.h"
#include "simulation/file_lock.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {
namespace {

// isfinite rejects NaN and both infinities; `v > 0` rejects zero and negatives. For example 1,000
// / 0 gives infinity and is refused.
bool positive_finite(double v) noexcept {
  return std::isfinite(v) && v > 0;
}

// The fund's whole history up to `end`, as points in date order.
asio::awaitable<Result<std::vector<model::PricePoint>>> sorted_history(std::string token,
                                                                       std::string code,
                                                                       std::string end) {
  // "all" asks for the whole history, and `end` stops it at the simulated date.
  std::string period = "all";
  auto navs = co_await server::fund::get_fund_history(std::move(token), std::move(code),
                                                      std::move(period), std::move(end));
  if (!navs) co_return fail(std::move(navs.error()));
  // Sorting here gives callers points in date order whatever order the service sends them in.
  model::sort_nav_points_by_date(*navs);
  std::vector<model::PricePoint> points;
  points.reserve(navs->size());
  for (auto& p : *navs)
    points.push_back({std::move(p.trade_date), p.nav});
  co_return points;
}

// After a trade: value the other held funds, record the day's snapshot and store the project.
asio::awaitable<Status> store_trade(FileLock& lock, FundHistoryMap& map,
                                    model::SimulationProjectStored& project,
                                    const std::string& token) {
  // The map already holds the traded fund's points; this loads the other held funds so the
  // snapshot can value every lot.
  auto histories = co_await load_holding_histories(map, project, token);
  if (!histories) co_return fail(std::move(histories.error()));
  if (auto recorded = record_asset_snapshot(project, map); !recorded) {
    co_return fail(std::move(recorded.error()));
  }
  // The save's own Status is the answer; every failure before it leaves the file as it was.
  co_return save_locked_project(lock, project);
}

}  // namespace

// Shares are worked out and checked before any field changes, so a failed buy leaves the project
// untouched. For example 10,000 at NAV 1.25 gives 8,000 shares; cash drops by 10,000 and both
// principal and cost are 10,000 with no fee. Cash sufficiency is not checked here: buy_locked
// checks it before calling.
Status apply_buy(model::SimulationProjectStored& project, BuyOrder order) {
  double shares = order.amount / order.nav;
  if (!positive_finite(shares)) return fail("计算得到的买入份额无效");
  project.cash_available -= order.amount;
  // The lot copies the code, name and lot id; the trade record below moves them afterwards, so
  // this order keeps the lot's fields filled.
  project.holdings.push_back({
      .id = order.lot_id,
      .fund_code = order.fund_code,
      .fund_name = order.fund_name,
      .buy_date = project.current_date,
      .buy_nav = order.nav,
      .shares = shares,
      .principal = order.amount,
  });
  project.trade_history.push_back({
      .id = std::move(order.trade_id),
      .date = project.current_date,
      .action = "buy",
      .fund_code = std::move(order.fund_code),
      .fund_name = std::move(order.fund_name),
      .holding_id = std::move(order.lot_id),
      .shares = shares,
      .nav = order.nav,
      .amount = order.amount,
      .fee = 0,
      .net_amount = order.amount,
      .cost = order.amount,
      .pnl = 0,
      .pnl_rate = 0,
      .hold_days = 0,
  });
  return {};
}

// For example, with a 100-share lot: none requested gives 100, 150 is refused, and 0 or NaN is
// refused.
Result<double> sale_shares(std::optional<double> requested,
                           const model::SimulationHoldingLot& lot) {
  double shares = requested.value_or(lot.shares);
  if (!positive_finite(shares)) return fail("卖出份额必须大于0");
  if (shares > lot.shares) return fail("卖出份额不能超过持仓份额");
  return shares;
}

// Worked example: a lot of 1,000 shares with principal 1,200, selling 400 at NAV 1.5 after 10 days
// gives a rate of 0.005, cost 480, amount 600, fee 3, net 597, pnl 117, pnl_rate 0.24375, 600
// shares left and principal 720. Every figure is checked before the project changes.
Status apply_sale(model::SimulationProjectStored& project, std::size_t lot_index,
                  const SaleOrder& order) {
  auto today = parse_date(project.current_date);
  if (!today) return fail(std::move(today.error()));
  // Copied by value: the erase below would leave a reference dangling, and the trade record still
  // reads the lot's fields after it.
  const model::SimulationHoldingLot lot = project.holdings.at(lot_index);
  double rate = redemption_fee_rate(order.hold_days);
  // The cost is the principal share that belongs to the sold shares.
  double cost = (order.shares / lot.shares) * lot.principal;
  double amount = order.nav * order.shares;
  double fee = rate * amount;
  double net = amount - fee;
  double pnl = net - cost;
  double pnl_rate = std::abs(cost) < tiny_divisor ? 0 : pnl / cost;
  double left = lot.shares - order.shares;
  // The clamp keeps rounding from leaving a slightly negative principal.
  double principal_left = std::max(lot.principal - cost, 0.0);
  for (double v : {cost, amount, fee, net, pnl, pnl_rate, left, principal_left}) {
    if (!std::isfinite(v)) return fail("卖出计算结果无效");
  }

  // The net proceeds do not go to cash_available; they wait as a settlement dated the next
  // calendar day.
  project.pending_settlements.push_back(
      {.amount = net, .available_on = format_date(add_days(*today, 1))});
  auto at = project.holdings.begin() + static_cast<std::ptrdiff_t>(lot_index);
  // Selling the whole lot leaves 0 and closes it; so does a remainder of 1e-8 shares or less.
  if (left <= dust_shares) {
    project.holdings.erase(at);
  } else {
    at->shares = left;
    at->principal = principal_left;
  }
  project.trade_history.push_back({
      .id = order.trade_id,
      .date = project.current_date,
      .action = "sell",
      .fund_code = lot.fund_code,
      .fund_name = lot.fund_name,
      .holding_id = lot.id,
      .shares = order.shares,
      .nav = order.nav,
      .amount = amount,
      .fee = fee,
      .net_amount = net,
      .cost = cost,
      .pnl = pnl,
      .pnl_rate = pnl_rate,
      .hold_days = order.hold_days,
  });
  return {};
}

namespace {

// A blank or all-space name counts as none, so callers fall back to another source.
std::optional<std::string> trimmed_name(std::string_view name) {
  auto trimmed = json::trim_unicode_space(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// The linear scan stops at the first matching code, even when that entry's name is blank.
std::optional<std::string> index_fund_name(
    const std::vector<std::pair<std::string, std::string>>& names, std::string_view code) {
  for (const auto& [c, name] : names) {
    if (c == code) return trimmed_name(name);
  }
  return std::nullopt;
}

std::optional<std::string> index_fund_name(const server::FundIndex& index, std::string_view code) {
  const model::FundRankingRow* row = index.find(code);
  return row ? trimmed_name(row->name) : std::nullopt;
}

namespace {

// The buy's part under the project's lock: from the load to the save.
asio::awaitable<Status> buy_locked(FileLock& lock, std::string token, std::string id,
                                   std::string fund_code, double amount,
                                   model::SimulationProjectStored& project, FundHistoryMap& map,
                                   model::RankingRows& rankings) {
  auto loaded = model::load_simulation_project(id);
  if (!loaded) co_return fail(std::move(loaded.error()));
  project = std::move(*loaded);
  // An amount equal to the available cash is allowed.
  if (amount > project.cash_available) co_return fail("可用现金不足");
  // Surrounding Unicode spaces are dropped from the code, and the trimmed code is what is fetched
  // and stored.
  std::string code(json::trim_unicode_space(fund_code));
  if (code.empty()) co_return fail("基金代码不能为空");

  auto points = co_await sorted_history(token, code, project.current_date);
  if (!points) co_return fail(std::move(points.error()));
  // No NAV on or before the current date refuses the buy before anything changes.
  auto nav = nav_on_or_before(*points, project.current_date);
  if (!nav) co_return fail("当前日期没有可用净值，无法买入");
  // Shares bought at such a NAV would be meaningless or not storable.
  if (!positive_finite(*nav)) co_return fail("当前日期净值无效，无法买入");
  // Replaces any earlier entry, so the traded fund is valued with the points just fetched.
  map.insert_or_assign(code, std::move(*points));

  // A single ranking fetch serves both the fund name and the dashboard rows; its failure refuses
  // the buy.
  auto ranking = co_await load_simulation_ranking(token, project.current_date);
  if (!ranking) co_return fail(std::move(ranking.error()));
  auto name = index_fund_name(**ranking, code);
  // Only when the index has no usable name is the service asked; if that lookup also gives none,
  // "未命名基金" is used below.
  if (!name) name = co_await server::lookup_fund_name(token, code);
  rankings = server::shared_rows_by_score(std::move(*ranking));

  // The ids are made after every fetch; a failure here still leaves the project unchanged.
  auto lot_id = make_lot_id();
  if (!lot_id) co_return fail(std::move(lot_id.error()));
  auto trade_id = make_trade_id();
  if (!trade_id) co_return fail(std::move(trade_id.error()));
  BuyOrder order{
      .fund_code = std::move(code),
      .fund_name = name.value_or("未命名基金"),
      .nav = *nav,
      .amount = amount,
      .lot_id = std::move(*lot_id),
      .trade_id = std::move(*trade_id),
  };
  if (auto bought = apply_buy(project, std::move(order)); !bought) {
    co_return fail(std::move(bought.error()));
  }
  co_return co_await store_trade(lock, map, project, token);
}

// The sale's part under the project's lock: from the load to the save.
asio::awaitable<Status> sell_locked(FileLock& lock, std::string token, std::string id,
                                    std::string holding_id, std::optional<double> sell_shares,
                                    model::SimulationProjectStored& project, FundHistoryMap& map,
                                    model::RankingRows& rankings) {
  auto loaded = model::load_simulation_project(id);
  if (!loaded) co_return fail(std::move(loaded.error()));
  project = std::move(*loaded);
  // The first lot with the id is sold.
  auto found = std::ranges::find(project.holdings, holding_id, &model::SimulationHoldingLot::id);
  if (found == project.holdings.end()) co_return fail("持仓不存在");
  auto index = static_cast<std::size_t>(found - project.holdings.begin());
  const model::SimulationHoldingLot lot = *found;

  auto today = parse_date(project.current_date);
  if (!today) co_return fail(std::move(today.error()));
  auto bought = parse_date(lot.buy_date);
  if (!bought) co_return fail(std::move(bought.error()));
  // Less than one full day held is refused; hold_days below is whole days, truncated, as the fee
  // rate reads them.
  int64_t held = holding_seconds(*bought, *today);
  if (held < seconds_per_day) co_return fail("该持仓最少持有1天后才可卖出");

  auto points = co_await sorted_history(token, lot.fund_code, project.current_date);
  if (!points) co_return fail(std::move(points.error()));
  auto nav = nav_on_or_before(*points, project.current_date);
  if (!nav) co_return fail("当前日期没有可用净值，无法卖出");
  map.insert_or_assign(lot.fund_code, std::move(*points));

  auto ranking = co_await load_simulation_ranking(token, project.current_date);
  if (!ranking) co_return fail(std::move(ranking.error()));
  rankings = server::shared_rows_by_score(std::move(*ranking));

  // The requested shares are checked only after the fetches, against the lot as it was reloaded.
  auto shares = sale_shares(sell_shares, lot);
  if (!shares) co_return fail(std::move(shares.error()));
  auto trade_id = make_trade_id();
  if (!trade_id) co_return fail(std::move(trade_id.error()));
  SaleOrder order{.nav = *nav,
                  .shares = *shares,
                  .hold_days = held / seconds_per_day,
                  .trade_id = std::move(*trade_id)};
  if (auto sold = apply_sale(project, index, order); !sold) {
    co_return fail(std::move(sold.error()));
  }
  co_return co_await store_trade(lock, map, project, token);
}

}  // namespace

asio::awaitable<Result<model::SimulationDashboardView>> buy_holding_lot(
    AppHandle* app, std::string token, std::string id, std::string fund_code, double amount) {
  // Written as `!(amount > 0)` so NaN is refused along with zero and negatives, before the lock is
  // taken.
  if (!(amount > 0)) co_return fail("买入金额必须大于0");
  FundHistoryMap map;
  model::SimulationProjectStored project;
  model::RankingRows rankings;
  {
    FileLock lock = co_await lock_project_file(id);
    auto locked = buy_locked(lock, token, id, std::move(fund_code), amount, project, map, rankings);
    auto stored = co_await within_lock_deadline(std::move(locked));
    if (!stored) co_return fail(std::move(stored.error()));
  }
  auto dashboard = build_simulation_dashboard(project, map, std::move(rankings));
  if (!dashboard) co_return fail(std::move(dashboard.error()));
  emit_simulation_state_changed(app, id);
  co_return dashboard;
}

asio::awaitable<Result<model::SimulationDashboardView>> sell_holding_lot(
    AppHandle* app, std::string token, std::string id, std::string holding_id,
    std::optional<double> sell_shares) {
  // Unlike the buy, there is no check before the lock: the shares are checked inside sell_locked.
  FundHistoryMap map;
  model::SimulationProjectStored project;
  model::RankingRows rankings;
  {
    FileLock lock = co_await lock_project_file(id);
    auto locked =
        sell_locked(lock, token, id, std::move(holding_id), sell_shares, project, map, rankings);
    auto stored = co_await within_lock_deadline(std::move(locked));
    if (!stored) co_return fail(std::move(stored.error()));
  }
  auto dashboard = build_simulation_dashboard(project, map, std::move(rankings));
  if (!dashboard) co_return fail(std::move(dashboard.error()));
  emit_simulation_state_changed(app, id);
  co_return dashboard;
}

}  // namespace nuvek::sim
