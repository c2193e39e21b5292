/*
 * Loads and saves simulation projects, one JSON file per project id in the simulations folder.
 * Loading parses the file and fills a blank current date from the start date. Saving checks the id
 * and every number before writing the whole file through write_text_file.
 */
#include "model/project.h"

#include <cerrno>

#include "json/buffer_pool.h"
#include "json/utf8.h"
#include "model/data_dir.h"
#include "model/files.h"

namespace nuvek::model {
namespace {

Result<SimulationProjectStored> load_from(const path& file, std::string_view id) {
  auto text = read_text_file(file);
  if (!text) return fail(text.error());
  SimulationProjectStored project;
  std::string error;
  bool read = json::read_text(*text, project, error);
  json::give_buffer(std::move(*text));
  if (!read) return fail("failed to parse " + display(file) + ": " + error);
  // Blank means empty after trimming. A project with a start date but no current date loads with
  // the start date as its current date, and one with neither date fails.
  if (json::trim_unicode_space(project.current_date).empty()) {
    if (json::trim_unicode_space(project.start_date).empty()) {
      return fail("模拟项目 " + std::string(id) + " 缺少当前日期");
    }
    project.current_date = project.start_date;
  }
  return project;
}

}  // namespace

bool is_simulation_project_id(std::string_view id) noexcept {
  constexpr std::string_view prefix = "sim-";
  // The id must be sim- followed by at least one ASCII digit and nothing else: sim-42 passes, but
  // sim- and sim-4a do not.
  if (id.size() <= prefix.size() || !id.starts_with(prefix)) return false;
  for (char c : id.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<SimulationProjectStored> load_simulation_project(std::string_view id) {
  auto file = simulation_project_path(id);
  if (!file) return fail(file.error());
  // Any other id names no project; it never reaches the file system.
  if (!is_simulation_project_id(id)) {
    return fail("failed to read " + display(*file) + ": " + os_error(ENOENT));
  }
  return load_from(*file, id);
}

Result<SimulationProjectStored> load_simulation_project_file(std::string_view id) {
  auto file = simulation_project_path(id);
  // No id check is made here: the path is read whatever the id is.
  if (!file) return fail(file.error());
  return load_from(*file, id);
}

Status save_simulation_project(const SimulationProjectStored& project) {
  if (auto made = create_simulations_dir(); !made) return made;
  if (!is_simulation_project_id(project.id)) return fail("模拟项目不存在");
  auto file = simulation_project_path(project.id);
  if (!file) return fail(file.error());
  // A non-finite number would be written as null and the file would never load again.
  std::string field;
  if (!json::all_finite(project, field)) {
    return fail("failed to serialize simulation project: " + field + " is not a finite number");
  }
  std::string text = json::write_indented(project);
  Status written = write_text_file(*file, text);
  // The buffer is handed back only after write_text_file has used it.
  json::give_buffer(std::move(text));
  return written;
}

}  // namespace nuvek::model
