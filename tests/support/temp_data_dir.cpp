#include "temp_data_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

void set_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
#ifdef _WIN32
  // FILETIME counts 100 ns from 1601-01-01.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  constexpr int64_t from_1601 = 116'444'736'000'000'000;
  auto ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count() + from_1601;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool done = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &ft);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!done) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
#endif
}

bool running_under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace nuvek::test
