#pragma once
// The building blocks of a calendar step; they change the project in memory only.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/project.h"
#include "result.h"
#include "simulation/histories.h"

namespace nuvek::sim {

// `current` moved on by `days` (≥ 1) calendar days but never past `latest`, for any count;
// "已经到达最新数据日期，不能继续推进" when `current` is not before `latest`.
Result<std::string> next_simulation_date(std::string_view current, std::string_view latest,
                                         int64_t days);

// Moves the settlements due on or before the current date into the available cash. Entries whose
// date does not parse never settle.
Status settle_pending_settlements(model::SimulationProjectStored& project);

// The current date's snapshot replaces the stored one of that date in place, or is added and
// the history re-sorted by date.
Status record_asset_snapshot(model::SimulationProjectStored& project, const FundHistoryMap& map);

}  // namespace nuvek::sim
