/*
 * Loads the fund ranking at a simulated date through the shared fund-index cache and combines it
 * with the held funds' histories into the dashboard view.
 */
#include "simulation/dashboard.h"

#include "model/ranking.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {

asio::awaitable<Result<std::shared_ptr<const server::FundIndex>>> load_simulation_ranking(
    std::string token, std::string date) {
  // The ranking is always the index sorted by total_score.
  std::string sort_by = "total_score";
  co_return co_await server::get_shared_fund_index(std::move(token), std::move(sort_by),
                                                   std::move(date));
}

asio::awaitable<Result<model::RankingRows>> load_ranking_rows(std::string token, std::string date) {
  auto index = co_await load_simulation_ranking(std::move(token), std::move(date));
  if (!index) co_return fail(std::move(index.error()));
  co_return server::shared_rows_by_score(std::move(*index));
}

asio::awaitable<Result<model::SimulationDashboardView>> load_simulation_dashboard(
    const model::SimulationProjectStored& project, std::string token) {
  // token is copied here because it is moved into load_holding_histories next.
  auto rows = co_await load_ranking_rows(token, project.current_date);
  if (!rows) co_return fail(std::move(rows.error()));
  FundHistoryMap map;
  // The histories are filled into map, which build_simulation_dashboard then reads together with
  // the ranking rows.
  auto loaded = co_await load_holding_histories(map, project, std::move(token));
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return build_simulation_dashboard(project, map, std::move(*rows));
}

}  // namespace nuvek::sim
