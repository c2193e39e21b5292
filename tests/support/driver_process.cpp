#include "driver_process.h"

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace nuvek::test {
namespace {

// Runs the command line through the system's shell; its exit code, -1 when it did not exit.
int run_shell(const std::string& command) {
#ifdef _WIN32
  // cmd.exe drops the outer quotes of a line that starts with one.
  std::wstring line = platform::path_from_utf8("\"" + command + "\"").native();
  return _wsystem(line.c_str());
#else
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string quoted(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  return "'" + s + "'";
#endif
}

}  // namespace

DriverRun run_driver(const std::string& driver, const std::vector<std::string>& input,
                     const std::vector<std::string>& flags) {
  auto dir = std::filesystem::temp_directory_path() /
             ("nuvek-driver-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    for (const auto& line : input) in << line << '\n';
  }
  std::string command = quoted(driver);
  for (const auto& f : flags) command += " " + quoted(f);
  command += " < " + quoted(platform::utf8(dir / "in")) + " > " +
             quoted(platform::utf8(dir / "out")) + " 2> " + quoted(platform::utf8(dir / "err"));
  DriverRun run;
  run.exit_code = run_shell(command);
  std::ifstream out(dir / "out");  // text mode: Windows line ends read as "\n"
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  std::ifstream err(dir / "err");
  std::stringstream s;
  s << err.rdbuf();
  run.errors = s.str();
  std::filesystem::remove_all(dir);
  return run;
}

}  // namespace nuvek::test
