/*
 * Linux versions of the test helpers: run_process runs a single-quoted command through the shell
 * and waits for it, BackgroundProcess spawns the program directly with both output streams in one
 * file and stops it with SIGTERM, and Undeletable sets the immutable flag on a file and clears it
 * again on destruction.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

#include "test_system.h"

namespace nuvek::test {
namespace {

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

// Sets or clears the file's immutable flag; false when the file system refuses.
bool set_immutable(const std::filesystem::path& p, bool on) {
  // Read-only access is enough for the flag ioctls, and O_CLOEXEC keeps the descriptor out of any
  // program started meanwhile.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the immutable bit changes; every other flag read by FS_IOC_GETFLAGS is written back as
    // it was.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

int run_process(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& in, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  std::string command = quoted(program);
  for (const auto& a : args)
    command += " " + quoted(a);
  // For program "a b" with argument "x" this gives: 'a b' 'x' < 'in' > 'out' 2> 'err'.
  command +=
      " < " + quoted(in.string()) + " > " + quoted(out.string()) + " 2> " + quoted(err.string());
  // std::system returns a wait status; a program ended by a signal is not WIFEXITED and yields -1.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct BackgroundProcess::Impl {
  pid_t pid = -1;
};

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& out)
    : impl_(std::make_unique<Impl>()) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + out.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  // posix_spawn takes mutable char* words, so argv points into this copy, which outlives the call;
  // the program path is used as given, with no PATH search.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&impl_->pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// Waiting after SIGTERM reaps the child, so the destructor blocks until the program has exited.
BackgroundProcess::~BackgroundProcess() {
  ::kill(impl_->pid, SIGTERM);
  int status = 0;
  ::waitpid(impl_->pid, &status, 0);
}

bool running_under_wine() {
  return false;
}

bool client_decodes_brotli() {
  return true;
}

void set_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

struct Undeletable::Impl {
  std::filesystem::path path;
  bool ok = false;
};

Undeletable::Undeletable(const std::filesystem::path& p) : impl_(std::make_unique<Impl>()) {
  impl_->path = p;
  impl_->ok = set_immutable(p, true);
}

Undeletable::~Undeletable() {
  // Only a flag this object set is cleared, so a file it could not change is left alone.
  if (impl_->ok) set_immutable(impl_->path, false);
}

bool Undeletable::ok() const {
  return impl_->ok;
}

}  // namespace nuvek::test
