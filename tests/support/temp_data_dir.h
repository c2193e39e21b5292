#pragma once
// A fresh data folder per test: APPDATA points at a new temporary folder, HOME at another, and
// both are restored afterwards.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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
// Whether the tests run as a Windows build under wine, whose WinHTTP decodes no compressed
// answers and cannot break off a TLS handshake in progress.
bool running_under_wine();
// Sets the last-write time of a file or folder to the 100 ns (Windows' C++ library cannot date a
// folder and drops the fraction of a second).
void set_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace nuvek::test
