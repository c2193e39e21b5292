/*
 * Gives each test its own APPDATA and HOME under a new temporary folder, restoring both variables
 * and removing the folder on destruction; read_file and write_file move whole files as raw bytes.
 */
#include "temp_data_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace nuvek::test {
namespace {

using platform::get_env;

void restore_env(const char* name, const std::optional<std::string>& value) {
  platform::set_env(name, value);
}

}  // namespace

// Retries random names until create_directory makes a new folder; HOME names root/home, which is
// not created here.
TempDataDir::TempDataDir() : old_appdata_(get_env("APPDATA")), old_home_(get_env("HOME")) {
  std::random_device rd;
  for (;;) {
    root_ = std::filesystem::temp_directory_path() /
            ("nuvek-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(root_)) break;
  }
  platform::set_env("APPDATA", platform::utf8(root_));
  platform::set_env("HOME", platform::utf8(root_ / "home"));
}

TempDataDir::~TempDataDir() {
  restore_env("APPDATA", old_appdata_);
  restore_env("HOME", old_home_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates any missing parent folders, then replaces the whole file; a failed open or write throws.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace nuvek::test
