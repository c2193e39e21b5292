#pragma once
// The per-user data folder and the paths in it. The environment is read anew at every call.
#include <filesystem>
#include <string_view>

#include "result.h"

namespace nuvek::model {

using std::filesystem::path;

// $APPDATA/nuvek, else $HOME/.nuvek; creates nothing.
Result<path> data_dir();
// data_dir(), created with all missing parents.
Result<path> create_data_dir();
Result<path> simulations_dir();
Status create_simulations_dir();
// <simulations>/<id>.json with the id unchanged; callers check the id before touching the file.
Result<path> simulation_project_path(std::string_view id);

}  // namespace nuvek::model
