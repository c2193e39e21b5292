/*
 * Advances a project's simulated date by a number of days and answers its refreshed dashboard.
 * step takes the project's file lock and runs step_locked through within_lock_deadline.
 * step_locked reloads the project, moves current_date, settles pending settlements, fetches the
 * holding histories and the ranking rows together, records a snapshot and saves. The project,
 * history map and ranking outcome are written into step's own variables, so the dashboard is built
 * from them after the lock is released. The state-changed event is sent only when the dashboard
 * builds.
 */
#include "simulation/steps.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "model/project.h"
#include "simulation/calendar.h"
#include "simulation/dashboard.h"
#include "simulation/events.h"
#include "simulation/file_lock.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {
namespace {

// load_holding_histories fills a map passed by reference; this wrapper gives it a map of its own
// and returns it by value, so it can be co_spawned and joined in a parallel group.
asio::awaitable<Result<FundHistoryMap>> holding_histories(
    const model::SimulationProjectStored& project, std::string token) {
  FundHistoryMap map;
  auto loaded = co_await load_holding_histories(map, project, std::move(token));
  if (!loaded) co_return fail(std::move(loaded.error()));
  co_return map;
}

// The step's part under the project's lock: from the load to the save.
asio::awaitable<Status> step_locked(FileLock& lock, std::string token, std::string id, int64_t days,
                                    model::SimulationProjectStored& project, FundHistoryMap& map,
                                    Result<model::RankingRows>& ranking) {
  // Loading only once the lock is held means the saved project starts from the stored state at
  // that moment, not from a copy read earlier.
  auto loaded = model::load_simulation_project(id);
  if (!loaded) co_return fail(std::move(loaded.error()));
  project = std::move(*loaded);
  // A date that cannot advance fails here, before anything in the project has changed.
  auto next = next_simulation_date(project.current_date, project.latest_date, days);
  if (!next) co_return fail(std::move(next.error()));
  project.current_date = std::move(*next);
  // Settling comes after the date moves and before the snapshot, so the snapshot recorded below
  // sees the settled project.
  if (auto settled = settle_pending_settlements(project); !settled) {
    co_return fail(std::move(settled.error()));
  }
  // The index does not depend on the histories, so both are asked for at once (one wait for
  // the service instead of two); the index's outcome counts only where the step reaches it.
  auto ex = co_await asio::this_coro::executor;
  // With asio::deferred, co_spawn only builds the operations; neither starts until the parallel
  // group launches them. `project` is taken by reference and stays alive in the caller throughout
  // the wait.
  auto histories_op = asio::co_spawn(ex, holding_histories(project, token), asio::deferred);
  auto ranking_op =
      asio::co_spawn(ex, load_ranking_rows(token, project.current_date), asio::deferred);
  auto both =
      asio::experimental::make_parallel_group(std::move(histories_op), std::move(ranking_op));
  // wait_for_all lets both finish even when one throws; each yields an exception_ptr and its own
  // result. The completion order is not needed.
  auto [order, histories_error, histories, ranking_error, rows] =
      co_await both.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // A histories failure ends the step before the save, so the file keeps its former state.
  if (histories_error) std::rethrow_exception(histories_error);
  if (!histories) co_return fail(std::move(histories.error()));
  map = std::move(*histories);
  if (auto recorded = record_asset_snapshot(project, map); !recorded) {
    co_return fail(std::move(recorded.error()));
  }
  // From here the step is stored: a ranking exception or ranking error reported later does not
  // undo it.
  if (auto saved = save_locked_project(lock, project); !saved) {
    co_return fail(std::move(saved.error()));
  }
  // A Result error from the ranking is not checked here; it travels out through `ranking` and is
  // checked in step once the lock is released.
  if (ranking_error) std::rethrow_exception(ranking_error);
  ranking = std::move(rows);
  co_return Status{};
}

// The three outcomes are declared outside the lock's block so they outlive the lock.
asio::awaitable<Result<model::SimulationDashboardView>> step(AppHandle* app, std::string token,
                                                             std::string id, int64_t days) {
  FundHistoryMap map;
  model::SimulationProjectStored project;
  Result<model::RankingRows> ranking;
  {
    // The block ends the lock's lifetime, so the file is unlocked before the dashboard is built.
    FileLock lock = co_await lock_project_file(id);
    auto locked = step_locked(lock, token, id, days, project, map, ranking);
    // Any failure reported for the locked part ends the call, and no event is sent.
    auto stepped = co_await within_lock_deadline(std::move(locked));
    if (!stepped) co_return fail(std::move(stepped.error()));
  }
  // A ranking failure answers an error although the advanced project is already saved, and no
  // state-changed event is sent.
  if (!ranking) co_return fail(std::move(ranking.error()));
  auto dashboard = build_simulation_dashboard(project, map, std::move(*ranking));
  if (!dashboard) co_return fail(std::move(dashboard.error()));
  // Reached only when locking, saving, ranking and dashboard all succeeded.
  emit_simulation_state_changed(app, id);
  co_return dashboard;
}

}  // namespace

asio::awaitable<Result<model::SimulationDashboardView>> step_project_by_days(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id,
                                                                             int64_t days) {
  // Zero and negative counts are refused before the lock is taken.
  if (days < 1) co_return fail("推进天数必须大于0");
  co_return co_await step(app, std::move(token), std::move(id), days);
}

asio::awaitable<Result<model::SimulationDashboardView>> step_project_one_day(AppHandle* app,
                                                                             std::string token,
                                                                             std::string id) {
  // Passes 1 straight to step, so the days check is not needed.
  co_return co_await step(app, std::move(token), std::move(id), 1);
}

}  // namespace nuvek::sim
