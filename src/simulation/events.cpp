/*
 * Serializes simulation results as JSON event payloads and hands them to the app handle. Both
 * public functions build their text with json::Writer and pass it to the local emit, which
 * swallows any exception, so a failed delivery never changes the command's own answer. A null app
 * skips building the payload.
 */
#include "simulation/events.h"

#include <exception>

#include "json/writer.h"

namespace nuvek::sim {
namespace {

void emit(AppHandle* app, std::string_view event, std::string payload) {
  if (!app) return;
  try {
    app->emit(event, std::move(payload));
  } catch (...) {
    // An event that cannot be delivered is lost; the command answers as it would have.
  }
}

}  // namespace

void emit_dashboard_result_event(AppHandle* app, std::string_view event,
                                 std::string_view request_id,
                                 const Result<model::SimulationDashboardView>& outcome) {
  if (!app) return;
  json::Writer w;
  w.begin_object();
  w.key("request_id");
  w.string(request_id);
  w.key("dashboard");
  // Exactly one of "dashboard" and "error" is non-null, depending on whether the outcome holds a
  // value.
  if (outcome) {
    model::write_simulation_dashboard(w, *outcome);
  } else {
    w.null();
  }
  w.key("error");
  if (outcome) {
    w.null();
  } else {
    w.string(outcome.error());
  }
  w.end_object();
  emit(app, event, w.take());
}

void emit_simulation_state_changed(AppHandle* app, std::string_view project_id) {
  if (!app) return;
  json::Writer w;
  w.begin_object();
  w.key("project_id");
  w.string(project_id);
  w.end_object();
  emit(app, state_changed_event, w.take());
}

}  // namespace nuvek::sim
