/*
 * Windows versions of the test helpers, used directly or under wine: both process helpers open the
 * stream files as inheritable handles and start the program through CreateProcessW without a
 * shell, run_process waiting for its exit code and BackgroundProcess terminating it on
 * destruction. set_write_time converts the time to FILETIME ticks, and Undeletable holds the file
 * open without delete sharing.
 */
#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "platform/platform.h"
#include "test_system.h"

namespace nuvek::test {

namespace {

HANDLE open_inherited(const std::filesystem::path& p, bool write) {
  // Inheritable, so CreateProcessW, called with bInheritHandles TRUE, hands it to the child; read
  // and write sharing let the test read an output file the child still writes.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the program without a shell (wine's cmd.exe lets the files stay open a moment after the
// child ends); the handles are the child's standard streams.
PROCESS_INFORMATION start(const std::string& program, const std::vector<std::string>& args,
                          HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  std::string line = "\"" + program + "\"";
  for (const auto& a : args)
    line += " \"" + a + "\"";
  std::wstring wide = platform::path_from_utf8(line).native();
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it is given the string's mutable buffer.
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    // Callers test hProcess alone to learn whether the start failed.
    pi.hProcess = pi.hThread = nullptr;
  }
  return pi;
}

}  // namespace

int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& in, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  HANDLE streams[] = {open_inherited(in, false), open_inherited(out, true),
                      open_inherited(err, true)};
  PROCESS_INFORMATION pi = start(program, args, streams[0], streams[1], streams[2]);
  // Stays DWORD(-1), which casts to -1, when the program never started.
  DWORD code = DWORD(-1);
  if (pi.hProcess) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // The parent's copies are closed only after the child ends; the child held its own inherited
  // copies.
  for (HANDLE h : streams)
    CloseHandle(h);
  return static_cast<int>(code);
}

struct BackgroundProcess::Impl {
  PROCESS_INFORMATION pi{};
};

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& out)
    : impl_(std::make_unique<Impl>()) {
  HANDLE file = open_inherited(out, true);
  // Output and error share one handle; the parent closes its copy at once because the child keeps
  // the inherited one.
  impl_->pi = start(program, args, GetStdHandle(STD_INPUT_HANDLE), file, file);
  CloseHandle(file);
  if (!impl_->pi.hProcess) throw std::runtime_error("cannot start " + program);
}

BackgroundProcess::~BackgroundProcess() {
  TerminateProcess(impl_->pi.hProcess, 1);
  WaitForSingleObject(impl_->pi.hProcess, INFINITE);
  CloseHandle(impl_->pi.hProcess);
  CloseHandle(impl_->pi.hThread);
}

bool running_under_wine() {
  // Only wine's ntdll exports wine_get_version, so finding it marks a wine run.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool client_decodes_brotli() {
  return false;
}

void set_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
  // FILETIME counts 100 ns from 1601-01-01.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  constexpr int64_t from_1601 = 116'444'736'000'000'000;
  // duration_cast truncates to whole 100 ns ticks; from_1601 moves the count from system_clock's
  // epoch to FILETIME's.
  auto ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count() + from_1601;
  // The 64-bit count splits into low and high DWORDs: ticks 0x100000005 give low 5 and high 1.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder, and full sharing keeps other open
  // handles from blocking it.
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool done = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &ft);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!done) throw std::runtime_error("cannot set the time of " + platform::utf8(path));
}

struct Undeletable::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

Undeletable::Undeletable(const std::filesystem::path& p) : impl_(std::make_unique<Impl>()) {
  // Sharing only reading, without FILE_SHARE_DELETE, makes any delete of the file fail while this
  // handle is open; a missing file leaves the handle invalid and ok() false.
  impl_->handle = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
}

Undeletable::~Undeletable() {
  if (ok()) CloseHandle(impl_->handle);
}

bool Undeletable::ok() const {
  return impl_->handle != INVALID_HANDLE_VALUE;
}

}  // namespace nuvek::test
