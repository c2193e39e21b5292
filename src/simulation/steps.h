#pragma once
// Stepping a project's simulated calendar: settle, value, store, answer the dashboard.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "model/results.h"
#include "result.h"
#include "simulation/app_handle.h"

namespace nuvek::sim {

namespace asio = boost::asio;

// Stored once the snapshot is recorded: a later failure of the ranking or the dashboard answers
// its error with the step kept, and without "simulation-state-changed".
asio::awaitable<Result<model::SimulationDashboardView>> step_project_by_days(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id,
                                                                             int64_t days);
asio::awaitable<Result<model::SimulationDashboardView>> step_project_one_day(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id);

}  // namespace nuvek::sim
