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
      co_await server::get_shared_fund_index(std::move(token), std::move(sort_by), std::move(date));
  if (!index) co_return fail(std::move(index.error()));
  const auto& items = (*index)->items();
  SimulationRanking ranking;
  ranking.names.reserve(items.size());
  for (const auto& item : items)
    ranking.names.emplace_back(item.code, item.name);
  ranking.rows = (*index)->rows_by_score();
  co_return ranking;
}

asio::awaitable<Result<std::vector<model::FundRankingRow>>> load_ranking_rows(std::string token,
                                                                              std::string date) {
  std::string sort_by = "total_score";
  auto index =
      co_await server::get_shared_fund_index(std::move(token), std::move(sort_by), std::move(date));
  if (!index) co_return fail(std::move(index.error()));
  std::vector<model::FundRankingRow> rows = (*index)->rows_by_score();
  co_return rows;
}

asio::awaitable<Result<model::SimulationDashboardView>> load_simulation_dashboard(
    const model::SimulationProjectStored& project, std::string token) {
  auto rows = co_await load_ranking_rows(token, project.current_date);
  if (!rows) co_return fail(std::move(rows.error()));
  FundHistoryMap map;
  auto loaded = co_await load_holding_histories(map, project, std::move(token));
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return build_simulation_dashboard(project, map, std::move(*rows));
}

}  // namespace nuvek::sim
