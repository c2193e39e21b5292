#pragma once
// One running instance per user and application id. The first launch becomes the primary: it
// holds an flock on a lock file and listens on a Unix socket next to it. Every later launch
// sends its command line and working folder to the primary and then exits with code 0, also
// when the primary does not take it: a launch never runs beside a primary that holds the lock.
//
//   auto claim = claim_instance("com.tq.nuvek", this_launch(argc, argv));
//   if (!claim) { /* no single-instance service: log claim.error() */ }
//   else if (claim->primary) { PrimaryInstance primary = std::move(*claim->primary); ... }
//   else { /* forwarded, or claim->unanswered says why the primary did not take it */ return 0; }
//
// The shell watches primary.fd() for input in its main loop and then calls
// primary.next_launch() until it answers no launch.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace nuvek::shell {

// A launch of the program: its command-line texts (program name first) and working folder.
// Texts are passed on byte for byte; they need not be UTF-8.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;

  friend bool operator==(const Launch&, const Launch&) = default;
};

// This process's launch; the working folder is empty when it cannot be read (e.g. deleted).
Launch this_launch(int argc, char** argv);

struct InstancePaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// Where the socket and lock of `app_id` live for this user: $XDG_RUNTIME_DIR when it is set,
// absolute and a folder owned by this user, else /tmp; the names carry the app id and the uid.
// Fails for an app id outside [A-Za-z0-9._-] and for a socket path too long for sockaddr_un.
Result<InstancePaths> instance_paths(std::string_view app_id);

struct Claim;

// The running instance. Movable; on destruction it removes its socket and releases the lock.
class PrimaryInstance {
 public:
  PrimaryInstance(PrimaryInstance&& other) noexcept;
  PrimaryInstance& operator=(PrimaryInstance&& other) noexcept;
  ~PrimaryInstance();

  // The non-blocking listening socket: readable when a later launch has connected.
  int fd() const { return listen_fd_; }
  const InstancePaths& paths() const { return paths_; }

  // Takes the next waiting launch without blocking on the listening socket; none when nobody is
  // waiting. A connected peer's message is read with a short bounded wait, so a silent peer
  // costs at most that wait. An error rejects one peer (other user, malformed or late message)
  // and leaves the primary serving: call again until it answers none.
  Result<std::optional<Launch>> next_launch();

 private:
  friend Result<Claim> claim_instance(std::string_view, const Launch&, std::chrono::milliseconds);
  PrimaryInstance(InstancePaths paths, int lock_fd, int listen_fd);
  void release() noexcept;

  InstancePaths paths_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// What became of a launch: the primary, or a launch for the running instance, which took it
// (`unanswered` empty) or did not within the patience (why, in `unanswered`).
struct Claim {
  std::optional<PrimaryInstance> primary;
  std::string unanswered;
};

// Becomes the primary instance of `app_id`, or hands `launch` to the running one that holds the
// lock (the process should then exit with code 0, whether it was taken or not). A stale socket
// left by a primary that died is replaced. Fails, leaving no instance service, when the lock
// cannot be used: invalid paths or paths of another user.
Result<Claim> claim_instance(std::string_view app_id, const Launch& launch,
                             std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace nuvek::shell
