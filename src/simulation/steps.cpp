#include "simulation/steps.h"

#include "model/project.h"
#include "simulation/calendar.h"
#include "simulation/dashboard.h"
#include "simulation/events.h"
#include "simulation/file_lock.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {
namespace {

asio::awaitable<Result<model::SimulationDashboardView>> step(AppHandle* app, std::string token,
                                                             std::string id, int64_t days) {
  FundHistoryMap map;
  model::SimulationProjectStored project;
  {
    FileLock lock = co_await lock_project_file(id);
    auto loaded = model::load_simulation_project(id);
    if (!loaded) co_return fail(std::move(loaded.error()));
    project = std::move(*loaded);
    auto next = next_simulation_date(project.current_date, project.latest_date, days);
    if (!next) co_return fail(std::move(next.error()));
    project.current_date = std::move(*next);
    if (auto settled = settle_pending_settlements(project); !settled) {
      co_return fail(std::move(settled.error()));
    }
    auto histories = co_await load_holding_histories(map, project, token);
    if (!histories) co_return fail(std::move(histories.error()));
    if (auto recorded = record_asset_snapshot(project, map); !recorded) {
      co_return fail(std::move(recorded.error()));
    }
    if (auto saved = save_locked_project(lock, project); !saved) {
      co_return fail(std::move(saved.error()));
    }
  }
  auto ranking = co_await load_simulation_ranking(std::move(token), project.current_date);
  if (!ranking) co_return fail(std::move(ranking.error()));
  auto dashboard = build_simulation_dashboard(project, map, std::move(ranking->rows));
  if (!dashboard) co_return fail(std::move(dashboard.error()));
  emit_simulation_state_changed(app, id);
  co_return dashboard;
}

}  // namespace

asio::awaitable<Result<model::SimulationDashboardView>> step_project_by_days(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id,
                                                                             int64_t days) {
  if (days < 1) co_return fail("推进天数必须大于0");
  co_return co_await step(app, std::move(token), std::move(id), days);
}

asio::awaitable<Result<model::SimulationDashboardView>> step_project_one_day(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id) {
  co_return co_await step(app, std::move(token), std::move(id), 1);
}

}  // namespace nuvek::sim
