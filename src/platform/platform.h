#pragma once
// The operating-system calls the core needs, one source per platform (posix.cpp, windows.cpp),
// so that nothing above them names a platform.
//
// Texts in and out are UTF-8. Failures follow the POSIX convention: -1 (or null) with errno
// set, so that error texts read the same everywhere.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvek::platform {

using std::filesystem::path;

// Environment

// The value of an environment variable, null when it is unset. On Windows it is read as UTF-16
// and converted; a value that is no valid UTF-16 comes out as invalid UTF-8.
std::optional<std::string> get_env(const char* name);
// Sets the variable, or removes it when `value` is null, for this process and the children it
// starts.
void set_env(const char* name, const std::optional<std::string>& value);

// Paths

// The path of a UTF-8 text; the text of a path as UTF-8, with the platform's separators.
path path_from_utf8(std::string_view text);
std::string utf8(const path& p);

// Local time

struct LocalTime {
  std::tm tm;       // the local calendar time
  long utc_offset;  // seconds east of UTC in force at that moment
};
std::optional<LocalTime> local_time(std::time_t t);
// Reads the time-zone setting (TZ) again after it changed.
void reload_time_zone();

// Files, by descriptor. Descriptors are not inherited by child processes and move bytes
// unchanged (no text-mode translation on Windows).

int open_for_reading(const path& file);
// Creates `file` for writing; fails with EEXIST when anything exists there.
int create_new_file(const path& file);
// Bytes read or written, or -1.
long long read_some(int fd, char* buffer, std::size_t size);
long long write_some(int fd, const char* data, std::size_t size);
// The file's size in bytes, or -1; EISDIR when the descriptor is a folder's.
long long regular_file_size(int fd);
// Gives the file exactly these POSIX permission bits; nothing to do on Windows, where a new file
// takes its folder's access rights.
int set_file_mode(int fd, unsigned mode);
// Waits until the file's data is on the disk.
int sync_file(int fd);
int close_file(int fd);

// Paths: 0, or -1 with errno.

// Moves `from` over `to`, replacing a file there, as one step that a crash cannot split.
int replace_file(const path& from, const path& to);
// Moves `from` to `to` unless something exists at `to` (EEXIST, `from` left in place).
int move_to_new_name(const path& from, const path& to);
int remove_file(const path& file);
// Waits until the entries of a folder (a rename into it) are on the disk; nothing to do where
// the rename itself writes through.
int sync_directory(const path& dir);
// Whether anything exists at `p`.
bool exists(const path& p);
// The last-write time of a file or folder, in 100 ns since 1970 (negative before).
using FileTicks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
int last_write_time(const path& p, FileTicks& since_1970);

// Opens a file for appending bytes unchanged, creating it; null with errno (EISDIR for a folder).
std::FILE* open_for_append(const path& file);

int process_id();

}  // namespace nuvek::platform
