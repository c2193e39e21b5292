/*
 * Checks the JSON events the simulation sends to a window through AppHandle. A result event echoes
 * the request id and carries either a dashboard or an error, with the other set to null; the
 * state-changed event carries the project id. Recorder keeps each emitted name and payload. Broken
 * throws from emit, showing that the emit helpers swallow a failing window.
 */
#include "simulation/events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace nuvek::sim {
namespace {

struct Recorder final : AppHandle {
  std::vector<std::pair<std::string, std::string>> sent;
  void emit(std::string_view event, std::string payload) override {
    sent.emplace_back(std::string(event), std::move(payload));
  }
};

struct Broken final : AppHandle {
  void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

TEST(Events, ResultPayloadEchoesTheRequestIdAndCarriesOneOutcome) {
  Recorder app;
  // fail builds the error side of the Result.
  Result<model::SimulationDashboardView> failed = fail("推进天数必须大于0");
  emit_dashboard_result_event(&app, step_result_event, "", failed);
  // The quote and backslash in the request id must come out escaped in the JSON.
  emit_dashboard_result_event(&app, dashboard_result_event, "a\"b\\", failed);
  model::SimulationDashboardView view;
  view.id = "sim-1";
  emit_dashboard_result_event(&app, step_result_event, "r", view);
  emit_simulation_state_changed(&app, "sim-1");
  ASSERT_EQ(app.sent.size(), 4u);
  EXPECT_EQ(app.sent[0].first, "simulation-step-result");
  EXPECT_EQ(app.sent[0].second,
            R"({"request_id":"","dashboard":null,"error":"推进天数必须大于0"})");
  EXPECT_EQ(app.sent[1].first, "simulation-dashboard-result");
  EXPECT_EQ(app.sent[1].second,
            R"({"request_id":"a\"b\\","dashboard":null,"error":"推进天数必须大于0"})");
  // The dashboard is embedded as the text write_simulation_dashboard_json produces, unquoted, with
  // "error" set to null.
  EXPECT_EQ(app.sent[2].second, R"({"request_id":"r","dashboard":)" +
                                    model::write_simulation_dashboard_json(view) +
                                    R"(,"error":null})");
  EXPECT_EQ(app.sent[3], (std::pair<std::string, std::string>{"simulation-state-changed",
                                                              R"({"project_id":"sim-1"})"}));
}

TEST(Events, AFailedOrMissingWindowIsIgnored) {
  Broken broken;
  Result<model::SimulationDashboardView> failed = fail("x");
  EXPECT_NO_THROW(emit_dashboard_result_event(&broken, step_result_event, "r", failed));
  EXPECT_NO_THROW(emit_simulation_state_changed(&broken, "sim-1"));
  // A null app pointer is accepted without throwing as well.
  EXPECT_NO_THROW(emit_simulation_state_changed(nullptr, "sim-1"));
}

}  // namespace
}  // namespace nuvek::sim
