#include "simulation/projects.h"

#include <cerrno>
#include <cstdio>

#include "model/data_dir.h"
#include "model/files.h"
#include "model/project.h"

namespace nuvek::sim {

Status delete_simulation_project(std::string_view id) {
  if (!model::is_simulation_project_id(id)) return fail("模拟项目不存在");
  auto file = model::simulation_project_path(id);
  if (!file) return fail(file.error());
  if (!model::path_exists(*file)) return fail("模拟项目不存在");
  std::error_code ec;
  if (!std::filesystem::remove(*file, ec) || ec) {
    return fail("failed to remove " + model::display(*file) + ": " +
                model::os_error(ec ? ec.value() : ENOENT));
  }
  return {};
}

}  // namespace nuvek::sim
