#include "driver_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace nuvek::test {
namespace {

std::string quoted(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  return "'" + s + "'";
#endif
}

// Runs `program` with `args`, its standard streams from and to the files; its exit code, -1
// when it did not exit.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::filesystem::path& in, const std::filesystem::path& out,
        const std::filesystem::path& err) {
#ifdef _WIN32
  // Without a shell: wine's cmd.exe lets the files stay open a moment after the child ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto open = [&](const std::filesystem::path& p, bool write) {
    return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = open(in, false);
  si.hStdOutput = open(out, true);
  si.hStdError = open(err, true);
  std::string line = quoted(program);
  for (const auto& a : args)
    line += " " + quoted(a);
  std::wstring wide = platform::path_from_utf8(line).native();
  PROCESS_INFORMATION pi{};
  DWORD code = DWORD(-1);
  if (CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    CloseHandle(h);
  return static_cast<int>(code);
#else
  std::string command = quoted(program);
  for (const auto& a : args)
    command += " " + quoted(a);
  command +=
      " < " + quoted(in.string()) + " > " + quoted(out.string()) + " 2> " + quoted(err.string());
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace

DriverRun run_driver(const std::string& driver, const std::vector<std::string>& input,
                     const std::vector<std::string>& flags) {
  auto dir = std::filesystem::temp_directory_path() /
             ("nuvek-driver-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    for (const auto& line : input)
      in << line << '\n';
  }
  DriverRun run;
  run.exit_code = nuvek::test::run(driver, flags, dir / "in", dir / "out", dir / "err");
  {
    std::ifstream out(dir / "out");  // text mode: Windows line ends read as "\n"
    for (std::string line; std::getline(out, line);)
      run.lines.push_back(line);
    std::ifstream err(dir / "err");
    std::stringstream s;
    s << err.rdbuf();
    run.errors = s.str();
  }  // closed first: Windows removes no open file
  std::filesystem::remove_all(dir);
  return run;
}

}  // namespace nuvek::test
