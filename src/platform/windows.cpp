/*
 * Implements the platform calls on Windows. UTF-8 texts are turned into UTF-16 for the wide APIs
 * and back again, CRT descriptors are made from Win32 handles opened with full sharing, and
 * failed() turns Win32 error codes into errno values, so callers see the same -1-and-errno
 * contract as on POSIX.
 */
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/platform.h"

namespace nuvek::platform {
namespace {

// UTF-8 to UTF-16. The three-byte form of a lone surrogate (what narrow() makes of one) comes
// back as that surrogate; other bytes that are no UTF-8 become U+FFFD.
std::wstring wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // n is the number of continuation bytes the lead byte calls for. A value of 4 marks a byte
    // that cannot start a sequence (0x80–0xC1 or 0xF5–0xFF), which is then replaced; because C0
    // and C1 are refused here, two-byte overlong forms need no later check.
    std::size_t n = c < 0x80                 ? 0
                    : c >= 0xC2 && c <= 0xDF ? 1
                    : (c & 0xF0) == 0xE0     ? 2
                    : c >= 0xF0 && c <= 0xF4 ? 3
                                             : 4;
    char32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    // The whole sequence must fit in the text. A truncated one yields U+FFFD for its first byte
    // only, and each byte after it is then read anew.
    bool ok = n < 4 && i + n < text.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    // Overlong three- and four-byte forms and values above U+10FFFF are refused. Three-byte
    // surrogates pass, which is how narrow()'s lone surrogates come back.
    ok = ok && !(n == 2 && cp < 0x800) && !(n == 3 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!ok) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200
      // = 0xDE00.
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += n + 1;
  }
  return out;
}

// UTF-16 to UTF-8, a lone surrogate encoded as its own three bytes (which no UTF-8 check
// accepts) instead of being replaced, so that a broken value is seen as broken.
std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Only a high surrogate directly followed by a low one is joined. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes; anything else falls to the three-byte
    // branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The errno value closest to a Windows error code.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

// The default argument reads GetLastError() at the call, so failed() must come straight after the
// failing Win32 call, before anything that could overwrite the last error.
int failed(DWORD code = GetLastError()) {
  errno = errno_of(code);
  return -1;
}

bool is_folder(const path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Readers and writers let others delete and rename the file meanwhile, as on POSIX, so that a
// store can replace a file that another task is reading.
int open_handle(const path& file, DWORD access, DWORD disposition, int flags) {
  // A null security-attributes argument makes the handle non-inheritable, which gives these
  // descriptors their no-inherit rule.
  HANDLE h =
      CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // CreateFileW reports a folder as ERROR_ACCESS_DENIED. It is told apart here, so that creating
    // over a folder reads EEXIST, like anything else that exists, and opening one reads EISDIR.
    if (code == ERROR_ACCESS_DENIED && is_folder(file)) {
      errno = disposition == CREATE_NEW ? EEXIST : EISDIR;
      return -1;
    }
    return failed(code);
  }
  // On success the descriptor owns the handle, and _close later closes both. _O_BINARY keeps the
  // runtime from translating line ends. Only when the conversion fails is the handle closed here.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  // _wgetenv reads the C runtime's copy of the environment, which set_env keeps in step with the
  // process block.
  const wchar_t* value = _wgetenv(wide(name).c_str());
  if (!value) return std::nullopt;
  return narrow(value);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  std::wstring key = wide(name);
  // The C runtime keeps its own copy of the environment: set both.
  if (value) {
    std::wstring v = wide(*value);
    SetEnvironmentVariableW(key.c_str(), v.c_str());
    _wputenv_s(key.c_str(), v.c_str());
  } else {
    SetEnvironmentVariableW(key.c_str(), nullptr);
    // An empty value given to _wputenv_s removes the variable from the runtime's copy.
    _wputenv_s(key.c_str(), L"");
  }
}

path path_from_utf8(std::string_view text) {
  return path(wide(text));
}

std::string utf8(const path& p) {
  return narrow(p.native());
}

std::optional<LocalTime> local_time(std::time_t t) {
  LocalTime out{};
  if (localtime_s(&out.tm, &t) != 0) return std::nullopt;
  std::tm copy = out.tm;
  // The local fields read as UTC, less the moment itself, is the offset in force.
  out.utc_offset = static_cast<long>(_mkgmtime(&copy) - t);
  return out;
}

void reload_time_zone() {
  _tzset();
}

int open_for_reading(const path& file) {
  return open_handle(file, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int create_new_file(const path& file) {
  return open_handle(file, GENERIC_WRITE, CREATE_NEW, _O_WRONLY);
}

long long read_some(int fd, char* buffer, std::size_t size) {
  // _read and _write take an unsigned count and answer an int, so a request above INT_MAX is cut
  // and comes back as a short count.
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

long long write_some(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

long long regular_file_size(int fd) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return -1;
  if (st.st_mode & _S_IFDIR) {
    errno = EISDIR;
    return -1;
  }
  return st.st_size;
}

int set_file_mode(int, unsigned) {
  return 0;
}

int sync_file(int fd) {
  return _commit(fd);
}

int close_file(int fd) {
  return _close(fd);
}

int replace_file(const path& from, const path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return failed();
}

int move_to_new_name(const path& from, const path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target, and errno_of reports
  // that as EEXIST.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return failed();
}

int remove_file(const path& file) {
  if (DeleteFileW(file.c_str())) return 0;
  return failed();
}

int sync_directory(const path&) {
  return 0;  // the renames write through
}

bool exists(const path& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int last_write_time(const path& p, FileTicks& since_1970) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return failed();
  long long ticks = static_cast<long long>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                    data.ftLastWriteTime.dwLowDateTime;
  constexpr long long from_1601 = 116'444'736'000'000'000;  // FILETIME counts from 1601
  // Both counts are in 100 ns units, so only the epoch shifts; times before 1970 come out
  // negative.
  since_1970 = FileTicks(ticks - from_1601);
  return 0;
}

std::FILE* open_for_append(const path& file) {
  std::FILE* f = _wfopen(file.c_str(), L"ab");
  // _wfopen also fails with EACCES on a folder, which is told apart as on the descriptor path.
  if (!f && errno == EACCES && is_folder(file)) errno = EISDIR;
  return f;
}

int process_id() {
  return static_cast<int>(GetCurrentProcessId());
}

}  // namespace nuvek::platform
