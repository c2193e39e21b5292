/*
 * Builds, stores and reads back simulation projects for the simulation command tests.
 * `sample_project` and `sample_lot` make in-memory records. `store` and `stored` send them through
 * the model's save and load functions and fail the test on error. `project_file_text` returns the
 * raw stored JSON, so a test can check that a refused command left the file byte for byte as it
 * was. `decode` parses any JSON text that has a `json::Describe` specialisation, such as the
 * dashboard or `ResultPayload` below. A test stores its project first, runs commands, then
 * inspects it with `stored` or `project_file_text`.
 */
#pragma once
// Shared set-up of the simulation command tests: a stored project, its file, its dashboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/project.h"
#include "model/results.h"
#include "temp_data_dir.h"

namespace nuvek::test {

// 100,000 yuan, standing on `current` with `latest` as its last day, nothing held.
inline model::SimulationProjectStored sample_project(std::string id = "sim-1",
                                                     std::string current = "2024-03-08",
                                                     std::string latest = "2024-03-20") {
  model::SimulationProjectStored p;
  p.id = std::move(id);
  p.name = "Sample";
  p.created_at = "2024-03-01T09:00:00+08:00";
  p.start_date = "2024-03-01";
  p.current_date = std::move(current);
  p.latest_date = std::move(latest);
  p.ranking_period = "one_year";
  p.initial_capital = 100'000;
  p.cash_available = 100'000;
  // A single history row on the start date, worth exactly the initial capital, so the return rate
  // starts at 0.
  p.asset_history = {{.date = "2024-03-01",
                      .cash_available = 100'000,
                      .cash_pending = 0,
                      .holdings_value = 0,
                      .total_value = 100'000,
                      .return_rate = 0}};
  return p;
}

inline model::SimulationHoldingLot sample_lot(std::string id, std::string code,
                                              std::string buy_date, double shares,
                                              double principal) {
  // The name is built before the initialiser below moves `id` away, so it always reads, for
  // example, "Fund lot-1".
  std::string name = "Fund " + id;
  // `buy_nav` is derived rather than passed in; for example, `sample_lot("lot-1", "A",
  // "2024-02-27", 1000, 1100)` gets a NAV of 1100 / 1000 = 1.1.
  return {.id = std::move(id),
          .fund_code = std::move(code),
          .fund_name = std::move(name),
          .buy_date = std::move(buy_date),
          .buy_nav = principal / shares,
          .shares = shares,
          .principal = principal};
}

inline void store(const model::SimulationProjectStored& p) {
  auto saved = model::save_simulation_project(p);
  // A failing `ASSERT_TRUE` here ends only this helper, not the calling test.
  ASSERT_TRUE(saved) << saved.error();
}

inline model::SimulationProjectStored stored(const std::string& id) {
  auto p = model::load_simulation_project(id);
  // A non-fatal check: on failure the test still gets a default-constructed project, so later
  // checks fail instead of reading an empty optional.
  EXPECT_TRUE(p) << p.error();
  return p.value_or(model::SimulationProjectStored{});
}

inline std::string project_file_text(const TempDataDir& dir, const std::string& id) {
  return read_file(dir.data() / "simulations" / (id + ".json"));
}

template <class T>
T decode(const std::string& text) {
  T value{};
  std::string error;
  // On a parse failure the message shows at most the first 300 characters of the text.
  EXPECT_TRUE(json::read_text(text, value, error)) << error << ": " << text.substr(0, 300);
  return value;
}

inline model::SimulationDashboardView dashboard_of(const std::string& json) {
  return decode<model::SimulationDashboardView>(json);
}

}  // namespace nuvek::test

namespace nuvek::test {

// The payload of "simulation-step-result" and "simulation-dashboard-result".
struct ResultPayload {
  std::string request_id;
  std::optional<model::SimulationDashboardView> dashboard;
  std::optional<std::string> error;
};

}  // namespace nuvek::test

// Maps the JSON keys of an event payload onto `ResultPayload`, which lets `decode<ResultPayload>`
// read it.
template <>
struct nuvek::json::Describe<nuvek::test::ResultPayload> {
  using T = nuvek::test::ResultPayload;
  static constexpr std::string_view name = "ResultPayload";
  static constexpr auto fields =
      std::make_tuple(field("request_id", &T::request_id), field("dashboard", &T::dashboard),
                      field("error", &T::error));
};
