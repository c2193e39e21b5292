/*
 * Runs the driver binary in a temporary directory: the input lines go to a file the child reads as
 * stdin, its stdout and stderr go to files that are read back, and the directory is then removed.
 */
#include "driver_process.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "test_system.h"

namespace nuvek::test {

DriverRun run_driver(const std::string& driver, const std::vector<std::string>& input,
                     const std::vector<std::string>& flags) {
  // The random suffix makes it unlikely that concurrent runs share a directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("nuvek-driver-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    for (const auto& line : input)
      in << line << '\n';
  }
  DriverRun run;
  run.exit_code = run_process(driver, flags, dir / "in", dir / "out", dir / "err");
  {
    std::ifstream out(dir / "out");  // text mode: Windows line ends read as "\n"
    for (std::string line; std::getline(out, line);)
      run.lines.push_back(line);
    std::ifstream err(dir / "err");
    std::stringstream s;
    s << err.rdbuf();
    run.errors = s.str();
  }  // closed first: Windows removes no open file
  std::filesystem::remove_all(dir);
  return run;
}

}  // namespace nuvek::test
