#pragma once
// The simulation's events to all windows. A failure to emit is ignored.
#include <string_view>

#include "model/results.h"
#include "result.h"
#include "simulation/app_handle.h"

namespace nuvek::sim {

inline constexpr std::string_view step_result_event = "simulation-step-result";
inline constexpr std::string_view dashboard_result_event = "simulation-dashboard-result";
inline constexpr std::string_view state_changed_event = "simulation-state-changed";

// {"request_id", "dashboard", "error"}: the dashboard or the error text, the other null.
void emit_dashboard_result_event(AppHandle* app, std::string_view event,
                                 std::string_view request_id,
                                 const Result<model::SimulationDashboardView>& outcome);

// {"project_id"}
void emit_simulation_state_changed(AppHandle* app, std::string_view project_id);

}  // namespace nuvek::sim
