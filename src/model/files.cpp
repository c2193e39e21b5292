#include "model/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "json/utf8.h"
#include "platform/platform.h"

namespace nuvek::model {

std::string display(const std::filesystem::path& p) {
  return platform::utf8(p);
}

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Status create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && !std::filesystem::is_directory(dir)) {
    return fail("failed to create " + display(dir) + ": " + os_error(ec.value()));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  auto failed = [&](std::string reason) {
    return fail("failed to read " + display(file) + ": " + reason);
  };
  int fd = platform::open_for_reading(file);
  if (fd < 0) return failed(os_error(errno));
  std::string text;
  long long size = platform::regular_file_size(fd);
  if (size < 0 && errno == EISDIR) {
    platform::close_file(fd);
    return failed(os_error(EISDIR));
  }
  if (size > 0) text.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    long long n = platform::read_some(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      platform::close_file(fd);
      return failed(os_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  platform::close_file(fd);
  return text;
}

Result<std::string> read_text_file(const std::filesystem::path& file) {
  Result<std::string> text = read_file(file);
  if (text && !json::is_valid_utf8(*text)) {
    return fail("failed to read " + display(file) + ": stream did not contain valid UTF-8");
  }
  return text;
}

namespace {

// Writes `text` to a fresh temporary file next to `file`, flushed to disk; its path in `tmp`.
Status write_temporary(const std::filesystem::path& file, std::string_view text,
                       std::filesystem::path& tmp) {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  tmp = file;
  tmp += ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++);
  int fd = platform::create_new_file(tmp);
  if (fd < 0) return fail("failed to create " + display(file) + ": " + os_error(errno));
  auto failed = [&](int err) {
    platform::close_file(fd);
    platform::remove_file(tmp);
    return fail("failed to write " + display(file) + ": " + os_error(err));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    long long n = platform::write_some(fd, p, left);
    if (n < 0) return failed(errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (platform::sync_file(fd) != 0) return failed(errno);
  if (platform::close_file(fd) != 0) {
    int err = errno;
    platform::remove_file(tmp);
    return fail("failed to write " + display(file) + ": " + os_error(err));
  }
  return {};
}

}  // namespace

Status write_text_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path tmp;
  if (auto written = write_temporary(file, text, tmp); !written) return written;
  if (platform::replace_file(tmp, file) != 0) {
    int err = errno;
    platform::remove_file(tmp);
    return fail("failed to write " + display(file) + ": " + os_error(err));
  }
  return {};
}

Result<bool> write_new_text_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path tmp;
  if (auto written = write_temporary(file, text, tmp); !written) return fail(written.error());
  // Never over an existing file, so two creators can never replace each other's file.
  if (platform::move_to_new_name(tmp, file) == 0) return true;
  int err = errno;
  platform::remove_file(tmp);
  if (err == EEXIST) return false;
  return fail("failed to create " + display(file) + ": " + os_error(err));
}

bool path_exists(const std::filesystem::path& p) {
  return platform::exists(p);
}

}  // namespace nuvek::model
