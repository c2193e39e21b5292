/*
 * Steps a stored simulation's calendar: the next date capped at the latest data date, moving due
 * settlements into cash, and recording the day's asset snapshot.
 */
#include "simulation/calendar.h"

#include <algorithm>

#include "model/ranking.h"
#include "simulation/dates.h"
#include "simulation/valuation.h"

namespace nuvek::sim {

// Example: with current three days before latest, days 5 gives latest and days 1 gives the next
// day.
Result<std::string> next_simulation_date(std::string_view current, std::string_view latest,
                                         int64_t days) {
  auto from = parse_date(current);
  if (!from) return fail(std::move(from.error()));
  auto last = parse_date(latest);
  if (!last) return fail(std::move(last.error()));
  // Only < is used, so a current date equal to or after latest both fail.
  if (!(*from < *last)) return fail("已经到达最新数据日期，不能继续推进");
  // add_days saturates at the calendar's end, so no count overflows.
  return format_date(std::min(add_days(*from, days), *last));
}

Status settle_pending_settlements(model::SimulationProjectStored& project) {
  auto today = parse_date(project.current_date);
  if (!today) return fail(std::move(today.error()));
  // Summed in stored order, then added to the cash once.
  double settled = 0;
  std::vector<model::PendingSettlement> waiting;
  for (auto& s : project.pending_settlements) {
    auto due = parse_date(s.available_on);
    // An unparsable date falls into waiting and stays pending; a due date equal to today settles.
    if (due && !(*today < *due)) {
      settled += s.amount;
    } else {
      waiting.push_back(std::move(s));
    }
  }
  project.pending_settlements = std::move(waiting);
  // E.g. due amounts 100 and 50 with cash 1000 give 1150; the settled entries were moved from and
  // are dropped with the old vector.
  project.cash_available = settled + project.cash_available;
  return {};
}

Status record_asset_snapshot(model::SimulationProjectStored& project, const FundHistoryMap& map) {
  auto values = compute_asset_snapshot(project, map);
  // A failed valuation returns before the history is touched.
  if (!values) return fail(std::move(values.error()));
  model::SimulationAssetSnapshot snapshot{
      .date = project.current_date,
      .cash_available = project.cash_available,
      .cash_pending = values->cash_pending,
      .holdings_value = values->holdings_value,
      .total_value = values->total_value,
      .return_rate = values->return_rate,
  };
  auto& history = project.asset_history;
  auto same_day =
      std::ranges::find(history, project.current_date, &model::SimulationAssetSnapshot::date);
  // Replacing in place keeps the order, since the date is unchanged; only a new date needs the
  // re-sort.
  if (same_day != history.end()) {
    *same_day = std::move(snapshot);
    return {};
  }
  history.push_back(std::move(snapshot));
  model::sort_asset_snapshots_by_date(history);
  return {};
}

}  // namespace nuvek::sim
