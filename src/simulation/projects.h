#pragma once
// Simulation projects as a whole: create, list, delete, change the ranking period.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/results.h"
#include "result.h"
#include "simulation/app_handle.h"

namespace nuvek::sim {

namespace asio = boost::asio;

inline constexpr double initial_capital = 100'000;

// A new project starting on `start_date` (today when it lies later), 100,000 yuan in cash. An
// existing project file is never replaced: a taken id moves on to the next free millisecond.
asio::awaitable<Result<model::SimulationProjectSummary>> create_simulation_project(
    std::string token, std::string name, std::string start_date,
    std::optional<std::string> ranking_period);

// Every project file of the simulations folder, valued with one batched fetch, by name.
asio::awaitable<Result<std::vector<model::SimulationProjectSummary>>> list_simulation_projects(
    std::string token);

// Removes the project's file; an id that is no project id names no project.
Status delete_simulation_project(std::string_view id);

// Stores the period, then answers the dashboard; the period stays stored when that fails.
asio::awaitable<Result<model::SimulationDashboardView>> set_simulation_ranking_period(
    AppHandle* app, std::string token, std::string id, std::string period);

// "模拟组合 %m%d%H%M" and the RFC 3339 stamp with the local offset, from one local reading.
struct CreationTime {
  std::string default_name;
  std::string created_at;
};
CreationTime creation_time(std::chrono::system_clock::time_point now);

}  // namespace nuvek::sim
