#pragma once
// The fund ranking at a simulated date and the dashboard that needs it; both fetch from the
// fund service.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "model/project.h"
#include "model/results.h"
#include "result.h"

namespace nuvek::sim {

namespace asio = boost::asio;

struct SimulationRanking {
  std::vector<std::pair<std::string, std::string>> names;  // (code, name) in the index's order
  std::vector<model::FundRankingRow> rows;                 // every fund, highest score first
};

asio::awaitable<Result<SimulationRanking>> load_simulation_ranking(std::string token,
                                                                   std::string date);
// Only the rows, which the fund index cache keeps sorted with its answer.
asio::awaitable<Result<std::vector<model::FundRankingRow>>> load_ranking_rows(std::string token,
                                                                              std::string date);

// The ranking at the current date first, then the held funds' histories.
asio::awaitable<Result<model::SimulationDashboardView>> load_simulation_dashboard(
    const model::SimulationProjectStored& project, std::string token);

}  // namespace nuvek::sim
