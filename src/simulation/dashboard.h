#pragma once
// The fund ranking at a simulated date and the dashboard that needs it; both fetch from the
// fund service.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "model/project.h"
#include "model/results.h"
#include "result.h"
#include "server/fund.h"

namespace nuvek::sim {

namespace asio = boost::asio;

// The fund index at `date` (the cache may answer), whose rows are the ranking.
asio::awaitable<Result<std::shared_ptr<const server::FundIndex>>> load_simulation_ranking(
    std::string token, std::string date);
// Only the rows, highest score first, shared with the index.
asio::awaitable<Result<model::RankingRows>> load_ranking_rows(std::string token, std::string date);

// The ranking at the current date first, then the held funds' histories.
asio::awaitable<Result<model::SimulationDashboardView>> load_simulation_dashboard(
    const model::SimulationProjectStored& project, std::string token);

}  // namespace nuvek::sim
