/*
 * Sends logging into a fresh temporary folder for the life of the object and reads back what was
 * written. The constructor sets the filter variable, restarts logging with console output going to
 * an anonymous temporary file, and notes how many lines already exist. lines() reads every file
 * under logs in name order and drops those first lines; the destructor shuts logging down,
 * restores the variable and removes the folder.
 */
#include "log_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "logging.h"
#include "platform/platform.h"

namespace nuvek::test {

LogCapture::LogCapture(const std::string& filter) : console_(std::tmpfile()) {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("nuvek-log-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
  const std::string name(log::filter_variable);
  old_filter_ = platform::get_env(name.c_str());
  platform::set_env(name.c_str(), filter);
  // The running logger is shut down first so that init installs one writing into this folder.
  log::shutdown();
  log::Options options;
  options.err = console_;
  options.out = console_;
  if (log::init(dir_, options).installed != log::Installed::file) {
    throw std::runtime_error("log capture: file logging did not start");
  }
  // Lines written during init are counted here so that lines() leaves them out.
  skip_ = all_lines().size();
}

LogCapture::~LogCapture() {
  log::shutdown();
  std::string name(log::filter_variable);
  platform::set_env(name.c_str(), old_filter_);
  std::fclose(console_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> LogCapture::lines() const {
  auto out = all_lines();
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(skip_, out.size())));
  return out;
}

std::vector<std::string> LogCapture::all_lines() const {
  log::flush();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "logs"))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // by date, should the day change meanwhile
  std::vector<std::string> out;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
  }
  return out;
}

std::vector<std::string> LogCapture::lines_with(const std::string& text) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace nuvek::test
