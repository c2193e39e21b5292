#include "model/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "json/buffer_pool.h"
#include "json/utf8.h"

namespace nuvek::model {

std::string display(const std::filesystem::path& p) {
  return p.string();
}

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Status create_dir_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::error_code unknown;
  if (ec && !std::filesystem::is_directory(dir, unknown)) {
    return fail("failed to create " + display(dir) + ": " + os_error(ec.value()));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  auto failed = [&](std::string reason) {
    return fail("failed to read " + display(file) + ": " + reason);
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(os_error(errno));
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed(os_error(EISDIR));
  }
  // One byte more, so that the read that finds the end needs no room of its own.
  if (st.st_size > 0) text = json::take_buffer(static_cast<std::size_t>(st.st_size) + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed(os_error(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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

// Makes a rename or link in the folder of `file` durable; the new name is in place whatever this
// finds, so a failure here changes no answer.
void sync_parent(const std::filesystem::path& file) {
  const auto dir = file.parent_path();
  if (int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<WriteFailure> write_through_temporary(const std::filesystem::path& file,
                                                    std::string_view bytes, Publish publish,
                                                    std::optional<mode_t> mode) {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path tmp = file;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
         std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return WriteFailure{WriteFailure::create, errno};
  auto abandon = [&](WriteFailure::Step step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return WriteFailure{step, err};
  };
  for (std::string_view left = bytes; !left.empty();) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(WriteFailure::write, errno);
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (mode && ::fchmod(fd, *mode) != 0) return abandon(WriteFailure::write, errno);
  if (::fsync(fd) != 0) return abandon(WriteFailure::write, errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(WriteFailure::write, errno);
  if (publish == Publish::replace) {
    if (::rename(tmp.c_str(), file.c_str()) != 0) return abandon(WriteFailure::publish, errno);
  } else {
    // link() refuses an existing target, so two creators can never replace each other's file.
    int linked = ::link(tmp.c_str(), file.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) return WriteFailure{WriteFailure::publish, err};
  }
  sync_parent(file);
  return std::nullopt;
}

Status write_text_file(const std::filesystem::path& file, std::string_view text) {
  auto failed = write_through_temporary(file, text, Publish::replace);
  if (!failed) return {};
  const char* what =
      failed->step == WriteFailure::create ? "failed to create " : "failed to write ";
  return fail(what + display(file) + ": " + os_error(failed->err));
}

Result<bool> write_new_text_file(const std::filesystem::path& file, std::string_view text) {
  auto failed = write_through_temporary(file, text, Publish::only_new);
  if (!failed) return true;
  if (failed->step == WriteFailure::publish && failed->err == EEXIST) return false;
  const char* what = failed->step == WriteFailure::write ? "failed to write " : "failed to create ";
  return fail(what + display(file) + ": " + os_error(failed->err));
}

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void remove_stale_temporaries(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // A write under way keeps its temporary file far shorter than this.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".json.tmp-") == std::string::npos) continue;
    std::error_code skip;
    if (!it->is_regular_file(skip)) continue;
    auto written = it->last_write_time(skip);
    if (skip || written > cutoff) continue;
    fs::remove(it->path(), skip);
  }
}

}  // namespace nuvek::model
