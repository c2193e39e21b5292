#pragma once
// What the tests need of the operating system beyond src/platform/, one source per platform
// (test_system_posix.cpp, test_system_windows.cpp).
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nuvek::test {

// Runs `program` with `args`, its standard streams from and to the files; its exit code, -1 when
// it did not exit.
int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& in, const std::filesystem::path& out,
                const std::filesystem::path& err);

// A program running beside the test, its standard output and error going to `out`; ended when
// this goes.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& out);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the tests run as a Windows build under wine, whose WinHTTP decodes no compressed
// answers and cannot break off a TLS handshake in progress.
bool running_under_wine();

// Whether the HTTP client decodes brotli answers (WinHTTP does not).
bool client_decodes_brotli();

// Sets the last-write time of a file or folder to the 100 ns (Windows' C++ library cannot date a
// folder and drops the fraction of a second).
void set_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t);

// Keeps a file from being deleted while it lives (immutable on Linux; on Windows held open
// without delete sharing); ok() is false when the file system refuses.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& p);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool ok() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvek::test
