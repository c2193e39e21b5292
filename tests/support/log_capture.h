#pragma once
// Installs file logging into a folder of its own for the scope, with the filter given, and reads
// back what was written. Lines are those of the log file: no colour codes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nuvek::test {

class LogCapture {
 public:
  explicit LogCapture(const std::string& filter = "nuvek_lib=debug");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written since the set-up (whose own line is left out), in order.
  std::vector<std::string> lines() const;
  // Lines that hold `text`.
  std::vector<std::string> lines_with(const std::string& text) const;

 private:
  std::vector<std::string> all_lines() const;

  std::filesystem::path dir_;
  std::size_t skip_ = 0;
  std::optional<std::string> old_filter_;
  std::FILE* console_;
};

}  // namespace nuvek::test
