/*
 * Implements the platform calls on POSIX with the plain system calls, each failing as those calls
 * do, with -1 and the errno the system left. Descriptors are opened with O_CLOEXEC, and the stream
 * with fopen's "e", so that children never inherit them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace nuvek::platform {

// The value is copied at once, since a later setenv or unsetenv may invalidate the storage getenv
// pointed into.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

path path_from_utf8(std::string_view text) {
  return path(text);
}

std::string utf8(const path& p) {
  return p.string();
}

std::optional<LocalTime> local_time(std::time_t t) {
  LocalTime out{};
  if (::localtime_r(&t, &out.tm) == nullptr) return std::nullopt;
  out.utc_offset = out.tm.tm_gmtoff;
  return out;
}

void reload_time_zone() {
  ::tzset();
}

int open_for_reading(const path& file) {
  return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

int create_new_file(const path& file) {
  // O_EXCL with O_CREAT fails with EEXIST when anything is at the path, even a dangling symbolic
  // link; the umask can still narrow 0644.
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

long long read_some(int fd, char* buffer, std::size_t size) {
  // A call interrupted by a signal before any byte moved is retried. Any other failure or count,
  // including 0 at end of file, goes back to the caller as it is.
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long write_some(int fd, const char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return st.st_size;
}

int set_file_mode(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode));
}

int sync_file(int fd) {
  return ::fsync(fd);
}

int close_file(int fd) {
  return ::close(fd);
}

int replace_file(const path& from, const path& to) {
  return ::rename(from.c_str(), to.c_str());
}

int move_to_new_name(const path& from, const path& to) {
  // link() refuses an existing target, so two creators can never replace each other's file.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

int remove_file(const path& file) {
  return ::unlink(file.c_str());
}

int sync_directory(const path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  // close may overwrite errno, so fsync's errno is saved and restored for the caller.
  int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

bool exists(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

int last_write_time(const path& p, FileTicks& since_1970) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  // Example: 3 s and 250 ns give 30,000,000 + 2 = 30,000,002 ticks; nanoseconds below a whole 100
  // are dropped.
  since_1970 =
      FileTicks(static_cast<long long>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100);
  return 0;
}

std::FILE* open_for_append(const path& file) {
  return std::fopen(file.c_str(), "abe");
}

int process_id() {
  return static_cast<int>(::getpid());
}

}  // namespace nuvek::platform
