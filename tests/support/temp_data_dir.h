#pragma once
// A fresh data folder per test: APPDATA points at a new temporary folder, HOME at another, and
// both are restored afterwards.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "test_system.h"

namespace nuvek::test {

class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  // The folder APPDATA names; the data folder is root() / "nuvek".
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "nuvek"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_appdata_;
  std::optional<std::string> old_home_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace nuvek::test
