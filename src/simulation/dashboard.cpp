#include "simulation/dashboard.h"

#include "model/ranking.h"
#include "server/fund.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {

asio::awaitable<Result<SimulationRanking>> load_simulation_ranking(std::string token,
                                                                   std::string date) {
  std::string sort_by = "total_score";
  auto index =
      co_await server::get_fund_index(std::move(token), std::move(sort_by), std::move(date));
  if (!index) co_return fail(std::move(index.error()));
  SimulationRanking ranking;
  ranking.names.reserve(index->size());
  for (const auto& item : *index)
    ranking.names.emplace_back(item.code, item.name);
  ranking.rows = model::ranking_rows_from_fund_list(std::move(*index));
  model::sort_ranking_rows_by_score(ranking.rows);
  co_return ranking;
}

asio::awaitable<Result<model::SimulationDashboardView>> load_simulation_dashboard(
    const model::SimulationProjectStored& project, std::string token) {
  auto ranking = co_await load_simulation_ranking(token, project.current_date);
  if (!ranking) co_return fail(std::move(ranking.error()));
  FundHistoryMap map;
  auto loaded = co_await load_holding_histories(map, project, std::move(token));
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return build_simulation_dashboard(project, map, std::move(ranking->rows));
}

}  // namespace nuvek::sim
