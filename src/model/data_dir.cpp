/*
 * Locates the per-user data folder from APPDATA or HOME and creates it, or its simulations folder,
 * on demand. The first creation of each folder in the process removes the stale temporary files in
 * it.
 */
#include "model/data_dir.h"

#include <mutex>
#include <set>
#include <string>

#include "json/utf8.h"
#include "model/files.h"
#include "platform/platform.h"

namespace nuvek::model {
namespace {

// An environment value as the error text quotes it.
std::string quoted(std::string_view v) {
  // Escapes quotes and backslashes, and writes each byte below 0x20 or from 0x7F up as \x followed
  // by two lowercase hex digits: a tab becomes \x09 and byte 0xE9 becomes \xe9.
  std::string out = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The first use of a folder in this process clears what interrupted writes left in it.
void sweep_once(const path& dir) {
  static std::mutex mutex;
  static std::set<path> swept;
  {
    std::lock_guard lock(mutex);
    // The folder is marked before the sweep, and the sweep runs outside the lock. A slow directory
    // scan therefore blocks no other caller, and a second caller for the same path returns at
    // once.
    if (!swept.insert(dir).second) return;
  }
  remove_stale_temporaries(dir);
}

}  // namespace

Result<path> data_dir() {
  // An APPDATA that is unset or not valid UTF-8 is passed over without error, and HOME is tried
  // instead.
  if (auto appdata = platform::get_env("APPDATA"); appdata && json::is_valid_utf8(*appdata)) {
    return platform::path_from_utf8(*appdata) / "nuvek";
  }
  auto home = platform::get_env("HOME");
  if (!home) return fail("failed to locate HOME: environment variable not found");
  if (!json::is_valid_utf8(*home)) {
    return fail("failed to locate HOME: environment variable was not valid unicode: " +
                quoted(std::string_view(*home)));
  }
  return platform::path_from_utf8(*home) / ".nuvek";
}

Result<path> create_data_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  if (auto made = create_dir_all(*dir); !made) return fail(made.error());
  sweep_once(*dir);
  return dir;
}

Result<path> simulations_dir() {
  auto dir = data_dir();
  if (!dir) return dir;
  return *dir / "simulations";
}

Status create_simulations_dir() {
  auto dir = simulations_dir();
  if (!dir) return fail(dir.error());
  if (auto made = create_dir_all(*dir); !made) return made;
  // The sweep only looks at the folder's own entries, so the simulations folder needs a sweep of
  // its own.
  sweep_once(*dir);
  return {};
}

Result<path> simulation_project_path(std::string_view id) {
  auto dir = simulations_dir();
  if (!dir) return dir;
  std::string name(id);
  name += ".json";
  return *dir / name;
}

}  // namespace nuvek::model
