/*
 * Records, values and removes the user's real fund holdings. Each public coroutine either loads
 * the stored list, or takes the file lock, loads, changes and saves it, and then passes the
 * resulting list to value_actual_holdings. That function fetches each fund's whole history up to
 * today, one fund after the other, and turns each holding into a row through value_holding. The
 * lock's block closes before valuation begins, so other changes can proceed while histories are
 * fetched. A failure to fetch a history, load the list or save it ends the call with that error.
 */
#include "actual.h"

// g++ 12 pairs the aligned_alloc inside Asio's coroutine-frame operator new with the frame's own
// operator delete and warns falsely once large frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cmath>

#include "json/utf8.h"
#include "model/ranking.h"
#include "server/fund.h"
#include "simulation/dates.h"
#include "simulation/file_lock.h"

namespace nuvek::actual {
namespace {

// NaN and the infinities fail isfinite, and zero and negatives fail the comparison. This guards
// NAVs and computed share counts, so a bad point never yields a row or a purchase.
bool positive_finite(double v) noexcept {
  return std::isfinite(v) && v > 0;
}

asio::awaitable<Result<std::vector<model::NavPoint>>> whole_history(std::string token,
                                                                    std::string code,
                                                                    std::string end) {
  std::string period = "all";
  auto points = co_await server::fund::get_fund_history(std::move(token), std::move(code),
                                                        std::move(period), std::move(end));
  // value_holding's backward scan and its fallback to the last point expect the points in date
  // order.
  if (points) model::sort_nav_points_by_date(*points);
  co_return points;
}

// Held while the list is loaded, changed and saved, so that overlapping changes both land.
asio::awaitable<sim::FileLock> lock_holdings_file() {
  auto file = model::actual_holdings_path();
  // When no holdings path is known, a default-constructed FileLock is answered and the caller goes
  // on with it.
  if (!file) co_return sim::FileLock();
  co_return co_await sim::lock_file(file->string());
}

}  // namespace

std::optional<model::ActualHoldingView> value_holding(const model::ActualHoldingStored& holding,
                                                      const std::vector<model::NavPoint>& sorted,
                                                      std::string_view today) {
  if (sorted.empty()) return std::nullopt;
  const model::NavPoint* used = &sorted.back();
  // Dates are compared as strings. With points D1 < D2 and today equal to D2, the scan skips D2
  // and uses D1. When every point is dated today or later, the last point stays in use.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (it->trade_date < today) {
      used = &*it;
      break;
    }
  }
  // A zero, negative or non-finite NAV drops the holding instead of giving it a zero or NaN value.
  if (!positive_finite(used->nav)) return std::nullopt;
  model::ActualHoldingView row{
      .fund_code = holding.fund_code,
      .fund_name = holding.fund_name,
      .principal_total = holding.principal_total,
      .shares_total = holding.shares_total,
      .last_buy_date = holding.last_buy_date,
      .latest_nav_date = used->trade_date,
      .latest_nav = used->nav,
  };
  // With principal 1000, shares 400 and NAV 2.75, the market value is 1100, the P&L is 100 and the
  // rate is 0.1. A principal smaller than 2^-52 in magnitude gives a rate of 0 rather than a
  // division by almost nothing.
  row.market_value = row.latest_nav * row.shares_total;
  row.pnl_amount = row.market_value - row.principal_total;
  row.pnl_rate = std::abs(row.principal_total) < 0x1p-52 ? 0 : row.pnl_amount / row.principal_total;
  return row;
}

asio::awaitable<Result<Rows>> value_actual_holdings(
    std::string token, std::vector<model::ActualHoldingStored> holdings) {
  // Computed once, so every holding in one call is valued against the same cutoff.
  std::string today = sim::today_string();
  Rows rows;
  for (const auto& holding : holdings) {
    // Written as !(x > 0) so that NaN totals are skipped as well, without making a request.
    if (!(holding.principal_total > 0) || !(holding.shares_total > 0)) continue;
    auto points = co_await whole_history(token, holding.fund_code, today);
    // A single failed history fails the whole list, and the rows valued so far are dropped.
    if (!points) co_return fail(std::move(points.error()));
    if (auto row = value_holding(holding, *points, today)) rows.push_back(std::move(*row));
  }
  co_return rows;
}

asio::awaitable<Result<Rows>> upsert_actual_holding(std::string token, std::string fund_code,
                                                    std::optional<std::string> fund_name,
                                                    double amount, std::string buy_date) {
  // The code is trimmed of Unicode space, and the trimmed form is what gets looked up, stored and
  // matched.
  std::string code(json::trim_unicode_space(fund_code));
  if (code.empty()) co_return fail("基金代码不能为空");
  if (!(amount > 0)) co_return fail("买入金额必须大于0");
  // The parsed date serves only as a check here and for the comparison below; the caller's
  // buy_date string is what gets priced and stored.
  auto bought = sim::parse_date(buy_date);
  if (!bought) co_return fail(std::move(bought.error()));

  std::string today = sim::today_string();
  auto points = co_await whole_history(token, code, std::move(today));
  if (!points) co_return fail(std::move(points.error()));
  auto nav = sim::nav_on_or_before(*points, buy_date);
  if (!nav) co_return fail("买入日期之前没有可用净值，无法买入");
  if (!positive_finite(*nav)) co_return fail("买入净值无效，无法买入");
  // For example, 1000 bought at a NAV of 2.5 gives 400 shares. An extremely small NAV could still
  // overflow to infinity, which the next check catches.
  double shares = amount / *nav;
  if (!positive_finite(shares)) co_return fail("计算得到的买入份额无效");

  std::string name;
  if (fund_name) name = json::trim_unicode_space(*fund_name);
  // When the lookup answers nothing, the code itself becomes the name.
  if (name.empty()) name = (co_await server::lookup_fund_name(token, code)).value_or(code);

  std::vector<model::ActualHoldingStored> holdings;
  {
    // The lock covers only the span from load to save. Every check and network request above
    // happens before it is taken.
    sim::FileLock lock = co_await lock_holdings_file();
    auto loaded = model::load_actual_holdings();
    if (!loaded) co_return fail(std::move(loaded.error()));
    holdings = std::move(*loaded);
    auto held = std::ranges::find(holdings, code, &model::ActualHoldingStored::fund_code);
    if (held != holdings.end()) {
      held->principal_total += amount;
      held->shares_total += shares;
      auto stored = sim::parse_date(held->last_buy_date);
      // last_buy_date only moves forward: with a stored D2 and a purchase on D1 < D2, it stays D2.
      // A stored date that cannot be parsed is replaced.
      if (!stored || *stored < *bought) held->last_buy_date = buy_date;
      // Each purchase overwrites the stored name with the one resolved for it.
      held->fund_name = std::move(name);
    } else {
      holdings.push_back({.fund_code = code,
                          .fund_name = std::move(name),
                          .principal_total = amount,
                          .shares_total = shares,
                          .last_buy_date = buy_date});
    }
    if (auto saved = model::save_actual_holdings(holdings); !saved) {
      co_return fail(std::move(saved.error()));
    }
  }
  co_return co_await value_actual_holdings(std::move(token), std::move(holdings));
}

asio::awaitable<Result<Rows>> list_actual_holdings(std::string token) {
  // Reads the stored list without taking the file lock.
  auto holdings = model::load_actual_holdings();
  if (!holdings) co_return fail(std::move(holdings.error()));
  co_return co_await value_actual_holdings(std::move(token), std::move(*holdings));
}

asio::awaitable<Result<Rows>> delete_actual_holding(std::string token, std::string fund_code) {
  std::string code(json::trim_unicode_space(fund_code));
  if (code.empty()) co_return fail("基金代码不能为空");
  std::vector<model::ActualHoldingStored> holdings;
  {
    sim::FileLock lock = co_await lock_holdings_file();
    auto loaded = model::load_actual_holdings();
    if (!loaded) co_return fail(std::move(loaded.error()));
    holdings = std::move(*loaded);
    // Every holding with the code is removed. When none matches, the unchanged list is still
    // saved.
    std::erase_if(holdings, [&](const auto& h) { return h.fund_code == code; });
    if (auto saved = model::save_actual_holdings(holdings); !saved) {
      co_return fail(std::move(saved.error()));
    }
  }
  co_return co_await value_actual_holdings(std::move(token), std::move(holdings));
}

}  // namespace nuvek::actual
