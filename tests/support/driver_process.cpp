#include "driver_process.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace nuvek::test {

DriverRun run_driver(const std::string& driver, const std::vector<std::string>& input,
                     const std::vector<std::string>& flags) {
  auto dir = std::filesystem::temp_directory_path() /
             ("nuvek-driver-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in");
    for (const auto& line : input)
      in << line << '\n';
  }
  std::string command = "'" + driver + "'";
  for (const auto& f : flags)
    command += " '" + f + "'";
  command += " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "' 2> '" +
             (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  DriverRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(dir / "out");
  for (std::string line; std::getline(out, line);)
    run.lines.push_back(line);
  std::ifstream err(dir / "err");
  std::stringstream s;
  s << err.rdbuf();
  run.errors = s.str();
  std::filesystem::remove_all(dir);
  return run;
}

}  // namespace nuvek::test
