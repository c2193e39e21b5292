/*
 * Creates, lists and deletes simulation projects and changes a project's ranking period. Creating
 * caps the start date at today and builds a project holding only the initial capital. It then
 * writes a new file, stepping the millisecond id while one is taken. Listing reads every .json
 * file, gathers the held fund codes of all projects for one history fetch, and values each
 * project. Deleting goes through remove_locked_file, so a lock holder cannot write the file back.
 * Changing the period loads and saves under the lock, then builds the dashboard after releasing it
 * and emits a state-changed event.
 */
#include "simulation/projects.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <unordered_set>

#include "json/utf8.h"
#include "model/data_dir.h"
#include "model/files.h"
#include "model/project.h"
#include "model/ranking.h"
#include "platform/platform.h"
#include "simulation/dashboard.h"
#include "simulation/dates.h"
#include "simulation/events.h"
#include "simulation/file_lock.h"
#include "simulation/histories.h"
#include "simulation/valuation.h"

namespace nuvek::sim {
namespace {

// Sub-second digits: 3, 6 or 9, the fewest that show the whole part; none when it is zero.
std::string fraction(int64_t nanos) {
  if (nanos == 0) return "";
  // For example, 250,000,000 ns gives ".250", 1,500,000 ns gives ".001500" and 1,500 ns gives
  // ".000001500".
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

// Writes the project under its id, moving to the next millisecond id while one is taken.
Status save_new_project(model::SimulationProjectStored& project) {
  if (auto made = model::create_simulations_dir(); !made) return made;
  uint64_t ms = 0;
  // Skips the four-character "sim-" prefix; if the digits cannot be read, from_chars leaves ms at
  // 0.
  std::string_view digits = std::string_view(project.id).substr(4);
  std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // A clock far enough off to collide a thousand times in a row is no clock.
  for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
    project.id = fmt::format("sim-{}", ms);
    auto file = model::simulation_project_path(project.id);
    if (!file) return fail(file.error());
    std::string field;
    // Checked before writing, since a non-finite number has no JSON form; the failure names the
    // offending field.
    if (!json::all_finite(project, field)) {
      return fail("failed to serialize simulation project: " + field + " is not a finite number");
    }
    // A false answer means a file with this id already exists, so the loop tries the next
    // millisecond.
    auto created = model::write_new_text_file(*file, json::write_indented(project));
    if (!created) return fail(created.error());
    if (*created) return {};
  }
  return fail("failed to create project file: no free project id");
}

model::SimulationProjectSummary summary_of(const model::SimulationProjectStored& project,
                                           const AssetValues& values) {
  return {
      .id = project.id,
      .name = project.name,
      .start_date = project.start_date,
      .current_date = project.current_date,
      .latest_date = project.latest_date,
      .total_value = values.total_value,
      .return_rate = values.return_rate,
  };
}

}  // namespace

CreationTime creation_time(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  // floor keeps the fraction non-negative: half a second before the epoch gives secs -1 and nanos
  // 500,000,000.
  auto secs = floor<seconds>(since);
  int64_t nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  auto local = platform::local_time(t);
  // Without a local time, all-zero fields and a zero offset are formatted instead.
  std::tm tm = local ? local->tm : std::tm{};
  // The offset is in seconds, turned into minutes and printed as hours:minutes, e.g. 19,800 s
  // becomes 330 minutes, "+05:30".
  long offset = local ? local->utc_offset / 60 : 0;
  char sign = offset < 0 ? '-' : '+';
  offset = std::abs(offset);
  CreationTime c;
  c.default_name = fmt::format("模拟组合 {:02}{:02}{:02}{:02}", tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour, tm.tm_min);
  c.created_at = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}",
                             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec, fraction(nanos), sign, offset / 60, offset % 60);
  return c;
}

asio::awaitable<Result<model::SimulationProjectSummary>> create_simulation_project(
    std::string token, std::string name, std::string start_date,
    std::optional<std::string> ranking_period) {
  std::string today = today_string();
  auto start = parse_date(start_date);
  if (!start) co_return fail(std::move(start.error()));
  auto today_date = parse_date(today);
  if (!today_date) co_return fail(std::move(today_date.error()));
  // A start after today becomes today; otherwise the parsed day is formatted again, so the stored
  // text is canonical.
  std::string start_text = *start > *today_date ? today : format_date(*start);

  // One clock reading serves the creation time, the default name and the id, so all three agree.
  auto now = std::chrono::system_clock::now();
  CreationTime created = creation_time(now);
  auto id = project_id_at(now);
  if (!id) co_return fail(std::move(id.error()));
  auto period = model::parse_ranking_period(ranking_period);
  // A name that is empty after trimming Unicode space falls back to the default name.
  std::string trimmed(json::trim_unicode_space(name));

  model::SimulationProjectStored project{
      .id = std::move(*id),
      .name = trimmed.empty() ? std::move(created.default_name) : std::move(trimmed),
      .created_at = std::move(created.created_at),
      .start_date = start_text,
      .current_date = start_text,
      .latest_date = today,
      .ranking_period = std::string(model::ranking_period_text(period)),
      .ranking_rule = std::string(model::default_ranking_rule()),
      .initial_capital = initial_capital,
      .cash_available = initial_capital,
      .pending_settlements = {},
      .holdings = {},
      .trade_history = {},
      .asset_history = {{
          .date = start_text,
          .cash_available = initial_capital,
          .cash_pending = 0,
          .holdings_value = 0,
          .total_value = initial_capital,
          .return_rate = 0,
      }},
  };
  // save_new_project may change project.id, so the summary uses the id that was actually written.
  if (auto saved = save_new_project(project); !saved) co_return fail(std::move(saved.error()));

  // A new project has no holdings, so load_holding_histories returns without a request, and the
  // valuation runs on an empty map.
  FundHistoryMap map;
  auto histories = co_await load_holding_histories(map, project, std::move(token));
  if (!histories) co_return fail(std::move(histories.error()));
  auto values = compute_asset_snapshot(project, map);
  if (!values) co_return fail(std::move(values.error()));
  co_return summary_of(project, *values);
}

asio::awaitable<Result<std::vector<model::SimulationProjectSummary>>> list_simulation_projects(
    std::string token) {
  if (auto made = model::create_simulations_dir(); !made) co_return fail(std::move(made.error()));
  auto dir = model::simulations_dir();
  if (!dir) co_return fail(std::move(dir.error()));

  std::vector<std::string> ids;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec) {
      co_return fail("failed to read " + model::display(*dir) + ": " + model::os_error(ec.value()));
    }
    // A failed increment sets ec, ends the loop and fails the whole listing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& name = it->path().filename();
      if (name.extension() != ".json") continue;
      // Names whose stem is not valid UTF-8 are skipped, not reported.
      std::string stem = platform::utf8(name.stem());
      if (!json::is_valid_utf8(stem)) continue;
      ids.push_back(std::move(stem));
    }
    if (ec) co_return fail("failed to read dir entry: " + model::os_error(ec.value()));
  }
  // Sorting fixes the load order; the summaries are sorted by name at the end anyway.
  std::ranges::sort(ids);

  std::vector<model::SimulationProjectStored> projects;
  projects.reserve(ids.size());
  std::vector<std::string> codes;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    // A load failure is tolerated only when the file no longer exists; any other failure fails the
    // listing.
    auto project = model::load_simulation_project_file(id);
    if (!project) {
      // Deleted since the listing (from another window, say): it is simply not listed.
      auto file = model::simulation_project_path(id);
      if (file && !model::path_exists(*file)) continue;
      co_return fail(std::move(project.error()));
    }
    for (const auto& lot : project->holdings) {
      if (seen.insert(lot.fund_code).second) codes.push_back(lot.fund_code);
    }
    projects.push_back(std::move(*project));
  }

  // One fetch for every distinct held code across all projects, which `seen` deduplicated.
  auto map = co_await fetch_fund_histories(std::move(codes), std::move(token));
  if (!map) co_return fail(std::move(map.error()));
  std::vector<model::SimulationProjectSummary> summaries;
  summaries.reserve(projects.size());
  for (const auto& project : projects) {
    auto values = compute_asset_snapshot(project, *map);
    if (!values) co_return fail(std::move(values.error()));
    summaries.push_back(summary_of(project, *values));
  }
  model::sort_project_summaries_by_name(summaries);
  co_return summaries;
}

Status delete_simulation_project(std::string_view id) {
  // A malformed id is reported the same way as a missing project.
  if (!model::is_simulation_project_id(id)) return fail("模拟项目不存在");
  auto file = model::simulation_project_path(id);
  if (!file) return fail(file.error());
  // A change of the project under way when it goes never writes it back.
  return remove_locked_file(file->string(), [&]() -> Status {
    if (!model::path_exists(*file)) return fail("模拟项目不存在");
    std::error_code ec;
    // When remove answers false with no error code, the ENOENT text is reported.
    if (!std::filesystem::remove(*file, ec) || ec) {
      return fail("failed to remove " + model::display(*file) + ": " +
                  model::os_error(ec ? ec.value() : ENOENT));
    }
    return {};
  });
}

asio::awaitable<Result<model::SimulationDashboardView>> set_simulation_ranking_period(
    AppHandle* app, std::string token, std::string id, std::string period) {
  model::SimulationProjectStored project;
  {
    // The lock lives only in this block, so the dashboard load below runs after it is released.
    // With an unknown data folder this is an empty lock, and the load then fails.
    FileLock lock = co_await lock_project_file(id);
    auto loaded = model::load_simulation_project(id);
    if (!loaded) co_return fail(std::move(loaded.error()));
    project = std::move(*loaded);
    // The requested period is parsed and stored as the canonical text of what it was parsed into.
    project.ranking_period = std::string(model::ranking_period_text(
        model::parse_ranking_period(std::optional<std::string_view>(period))));
    if (auto saved = save_locked_project(lock, project); !saved) {
      co_return fail(std::move(saved.error()));
    }
  }
  // Works from the copy saved under the lock, not from a fresh load.
  auto dashboard = co_await load_simulation_dashboard(project, std::move(token));
  if (!dashboard) co_return fail(std::move(dashboard.error()));
  // The event is sent only after both the save and the dashboard succeeded.
  emit_simulation_state_changed(app, id);
  co_return dashboard;
}

}  // namespace nuvek::sim
