#pragma once
// Simulation projects as a whole: create, list, delete, change the ranking period.
#include <string_view>

#include "result.h"

namespace nuvek::sim {

// Removes the project's file; an id that is no project id names no project.
Status delete_simulation_project(std::string_view id);

}  // namespace nuvek::sim
