#pragma once
// Runs the command driver as its own process with the given input lines, as a user would.
#include <string>
#include <vector>

namespace nuvek::test {

struct DriverRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // stdout, one JSON object per line
  std::string errors;              // stderr
};

// `driver` is the binary; the child inherits this process's environment (APPDATA, HOME).
DriverRun run_driver(const std::string& driver, const std::vector<std::string>& input,
                     const std::vector<std::string>& flags = {});

}  // namespace nuvek::test
