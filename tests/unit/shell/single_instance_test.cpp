/*
 * Exercises claim_instance and PrimaryInstance across real processes. Each test points
 * XDG_RUNTIME_DIR at a fresh private folder, forks children that claim the instance, and checks
 * which one becomes primary and what that primary receives. Children report their outcome through
 * exit codes and pipe text, which finish and the waitpid loops collect. The primary is driven by
 * serve, which polls its fd and drains next_launch the way a main loop would. Raw-socket helpers
 * send hand-made bytes to show how silent, malformed or foreign peers are rejected without
 * stopping later launches.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>

namespace nuvek::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Application id for every claim; the socket and lock names derive from it and the effective uid,
// as the fallback test's expected name shows.
constexpr std::string_view kAppId = "com.tq.nuvek";
// Uid, also used as a gid, for files and processes of another user; chown and setuid to it succeed
// only when running as root.
constexpr uid_t kOtherUid = 65534;

// A fresh XDG_RUNTIME_DIR owned by this user for the scope.
class RuntimeDir {
 public:
  // Saves the previous value so the destructor can put it back. mkdtemp creates the folder with
  // mode 0700 and owned by this user, so it passes the runtime-folder checks.
  RuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char templ[] = "/tmp/nvk-si-XXXXXX";
    dir_ = ::mkdtemp(templ);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // Restores or unsets the variable first, then deletes the folder with everything the test left
  // behind; the error_code overload keeps a failed removal from throwing inside a destructor.
  ~RuntimeDir() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
  // Empty when the variable was unset, so the destructor unsets it instead of setting it to an
  // empty string.
  std::optional<std::string> old_;
};

// Root can chown files to another uid and setuid to it, which the root-only tests need; they skip
// otherwise.
bool owns_files_of_others() {
  return ::geteuid() == 0;
}

// Loops because write may accept only part of the bytes when a pipe or socket buffer is full; an
// error or a zero-byte write ends it silently.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns only at end of file, or on an error other than EINTR such as a receive timeout, so it
// waits until every writer has closed its end.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// A launch in another process: exit 0 forwarded, 3 became primary, 4 failed, 5 not taken by the
// running instance (the texts of the last two on the pipe).
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// exit_code follows the codes of launch_in_child, or is 128 plus the signal number when the child
// was killed.
struct ChildEnd {
  int exit_code = -1;
  std::string error;
};

// Forks a process that claims the instance with the given patience and reports the outcome as an
// exit code plus pipe text. With a start_gate read end, the child blocks until a byte arrives or
// every writer closes, so several children can start together. _exit keeps the forked copy from
// running the parent's atexit handlers and test teardown.
Child launch_in_child(const Launch& launch, std::chrono::milliseconds patience = 5s,
                      int start_gate = -1) {
  int fds[2];
  // On pipe failure the returned Child has pid and out both -1.
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  // The child drops the read end so that only the parent holds it.
  if (pid == 0) {
    ::close(fds[0]);
    if (start_gate >= 0) {
      char c;
      while (::read(start_gate, &c, 1) < 0 && errno == EINTR) {
      }
    }
    auto claim = claim_instance(kAppId, launch, patience);
    if (!claim) {
      write_all(fds[1], claim.error());
      ::_exit(4);
    }
    // Text left in unanswered means the running instance did not take the launch; it is written
    // first so that the parent can show it alongside exit code 5.
    write_all(fds[1], claim->unanswered);
    ::_exit(claim->primary ? 3 : claim->unanswered.empty() ? 0 : 5);
  }
  ::close(fds[1]);
  // The parent has closed its write end; otherwise read_all in finish would never see end of file.
  return {pid, fds[0]};
}

// Reads the pipe to end of file before waiting, so a child blocked on a full pipe cannot deadlock
// against waitpid.
ChildEnd finish(const Child& child) {
  ChildEnd end;
  end.error = read_all(child.out);
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // Example: a child killed by SIGKILL (9) gives 137, which none of the launch codes use.
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

struct Served {
  std::vector<Launch> launches;
  std::vector<std::string> errors;
};

// Drives the primary the way a main loop would, until `count` launches arrived or time ran out.
Served serve(PrimaryInstance& primary, std::size_t count, std::chrono::milliseconds limit = 5s) {
  Served served;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is checked between polls, so a run may overshoot the limit by one 50 ms poll plus
  // the draining.
  while (served.launches.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{primary.fd(), POLLIN, 0};
    // The 50 ms timeout lets the loop recheck count and deadline; both timeouts and poll errors
    // simply retry.
    if (::poll(&p, 1, 50) <= 0) continue;
    // Drains every pending connection. An error is recorded and draining goes on, an empty
    // optional means nothing more is pending, and any other result is a launch to keep.
    for (;;) {
      auto next = primary.next_launch();
      if (!next) {
        served.errors.push_back(next.error());
        continue;
      }
      if (!*next) break;
      served.launches.push_back(std::move(**next));
    }
  }
  return served;
}

// Connects a bare stream socket without sending anything, so tests can act as a silent or
// malformed peer; returns -1 when nobody accepts.
int connect_raw(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the peer hears back before the primary closes: the acknowledgement, or nothing.
std::string reply_of(int fd) {
  // The two-second timeout also ends read_all, so an empty result means either the primary closed
  // without replying or nothing arrived in time.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return read_all(fd);
}

// Claims the instance in the test process itself, so the test can hold and serve the returned
// PrimaryInstance. The default launch is the bare program name in /.
PrimaryInstance become_primary(const Launch& launch = {{"nuvek"}, "/"}) {
  auto claim = claim_instance(kAppId, launch);
  EXPECT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim && claim->primary);
  return std::move(*claim->primary);
}

// The 8-byte launch header: the four magic letters, then the payload size copied from the
// integer's own bytes, which puts it in host byte order.
std::string header(uint32_t size) {
  std::string h = "NVKL";
  h.append(reinterpret_cast<const char*>(&size), sizeof(size));
  return h;
}

// Gives each index a distinct launch with empty and non-ASCII arguments and a non-ASCII cwd.
// Indexes 0, 5, 10 and 15 keep only the program name, index 3 adds a 300000-byte argument, and
// index 7 adds one containing a tab and a newline.
Launch launch_number(int i) {
  Launch l{{"/usr/bin/nuvek", "--open", fmt::format("fund-{}", i), "", "基金 ü ✓"},
           fmt::format("/home/用户/项目 {}", i)};
  if (i % 5 == 0) l.args = {"nuvek"};
  if (i == 3) l.args.push_back(std::string(300'000, 'x'));  // more than a socket buffer holds
  if (i == 7) l.args.push_back("naïve\tline\nbreak");
  return l;
}

// The cwd already carries the index, so this order is total and sorting both lists makes them
// comparable whatever the arrival order.
bool launch_less(const Launch& a, const Launch& b) {
  return std::tie(a.cwd, a.args) < std::tie(b.cwd, b.args);
}

// Twenty forked processes wait on one pipe and are released together. Exactly one must become
// primary, exit with 10 plus its index, and report the other nineteen launches through the results
// pipe.
TEST(SingleInstance, TwentySimultaneousLaunchesGiveOnePrimaryThatReceivesTheOthers) {
  RuntimeDir runtime;
  constexpr int kLaunches = 20;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  int results[2];
  ASSERT_EQ(::pipe(results), 0);

  std::vector<pid_t> pids;
  for (int i = 0; i < kLaunches; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(results[0]);
      // read returns 0 once the parent closes the last write end of the gate, which releases every
      // child at the same moment.
      char c;
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      auto claim = claim_instance(kAppId, launch_number(i));
      // Exit 4 marks any failure, including a forwarded launch that was left unanswered.
      if (!claim) ::_exit(4);
      if (!claim->primary) ::_exit(claim->unanswered.empty() ? 0 : 4);
      // The primary reports what it received: per launch the cwd and args, NUL-terminated.
      Served served = serve(*claim->primary, kLaunches - 1);
      std::string report;
      for (const auto& l : served.launches) {
        // Example: launch 0 is reported as "1", NUL, "/home/用户/项目 0", NUL, "nuvek", NUL, because
        // its arguments were reset to the program name.
        report += std::to_string(l.args.size()) + '\0' + l.cwd + '\0';
        for (const auto& a : l.args)
          report += a + '\0';
      }
      write_all(results[1], report);
      ::_exit(served.errors.empty() ? 10 + i : 4);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(results[1]);
  ::close(gate[1]);  // every child starts at once
  // Each child holds a write end until it exits, so this read returns only after all twenty are
  // done.
  std::string report = read_all(results[0]);
  ::close(results[0]);

  int primary = -1;
  int forwarded = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    // Exit 0 is a forwarded launch. Any other code must be 10 plus an index, and only one such
    // code may appear.
    if (code == 0) {
      ++forwarded;
    } else {
      ASSERT_GE(code, 10) << "a launch failed";
      EXPECT_EQ(primary, -1) << "two primaries";
      primary = code - 10;
    }
  }
  ASSERT_NE(primary, -1);
  EXPECT_EQ(forwarded, kLaunches - 1);

  std::vector<Launch> received;
  std::string_view rest = report;
  // Takes the text up to the next NUL and removes both from rest; every field in the report ends
  // in a NUL, so the final take leaves rest empty.
  auto take = [&] {
    std::size_t end = rest.find('\0');
    std::string text(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    return text;
  };
  while (!rest.empty()) {
    Launch l;
    std::size_t n = std::stoul(take());
    l.cwd = take();
    for (std::size_t k = 0; k < n; ++k)
      l.args.push_back(take());
    received.push_back(std::move(l));
  }
  // The primary's own launch never travels over the socket, so it is left out of what the primary
  // should have received.
  std::vector<Launch> expected;
  for (int i = 0; i < kLaunches; ++i) {
    if (i != primary) expected.push_back(launch_number(i));
  }
  std::sort(received.begin(), received.end(), launch_less);
  std::sort(expected.begin(), expected.end(), launch_less);
  EXPECT_TRUE(received == expected) << "received " << received.size() << " launches";
}

// A child becomes primary and exits without clean-up. The socket file stays behind with nobody
// listening, and the next claim must replace it and then serve launches normally.
TEST(SingleInstance, StaleSocketOfACrashedPrimaryIsReplaced) {
  RuntimeDir runtime;
  auto paths = instance_paths(kAppId);
  ASSERT_TRUE(paths) << paths.error();

  pid_t crashed = ::fork();
  if (crashed == 0) {
    auto claim = claim_instance(kAppId, {{"nuvek"}, "/"});
    if (!claim || !claim->primary) ::_exit(1);
    ::_exit(0);  // no clean-up: the socket file stays behind, the lock dies with the process
  }
  int status = 0;
  ::waitpid(crashed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st {};
  ASSERT_EQ(::lstat(paths->socket.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));
  // Confirms that the file is stale rather than served: a connect attempt is refused.
  EXPECT_EQ(connect_raw(paths->socket), -1) << "nobody should listen on the stale socket";

  // Succeeds only if the claim detects and replaces the stale socket instead of forwarding to it.
  PrimaryInstance primary = become_primary();
  Launch second{{"nuvek", "again"}, "/srv"};
  Child child = launch_in_child(second);
  // The child forwards while the parent serves, so both sides run at the same time.
  Served served = serve(primary, 1);
  ChildEnd end = finish(child);
  EXPECT_EQ(end.exit_code, 0) << end.error;
  ASSERT_EQ(served.launches.size(), 1u);
  EXPECT_EQ(served.launches[0], second);
  EXPECT_TRUE(served.errors.empty());
}

TEST(SingleInstance, PrimaryUsesOwnerOnlyFilesAndFreesThePlaceOnExit) {
  RuntimeDir runtime;
  auto paths = instance_paths(kAppId);
  ASSERT_TRUE(paths) << paths.error();
  {
    PrimaryInstance primary = become_primary();
    // Both files must be private to the owner: mode 0600 and owned by the effective uid.
    for (const fs::path& p : {paths->socket, paths->lock}) {
      struct stat st {};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
      EXPECT_EQ(st.st_uid, ::geteuid()) << p;
    }
    // The moved-from object must report fd -1 and the target a valid fd, so only one object
    // releases the place when the scope ends.
    PrimaryInstance moved = std::move(primary);
    EXPECT_EQ(primary.fd(), -1);
    EXPECT_GE(moved.fd(), 0);
  }
  // Leaving the scope must remove the socket file, and a new launch must then become primary (exit
  // 3).
  EXPECT_FALSE(fs::exists(paths->socket));
  Child next = launch_in_child({{"nuvek"}, "/"});
  EXPECT_EQ(finish(next).exit_code, 3) << "the next launch should become the primary";
}

// A connection that never sends must time out on the primary's side after 200 ms, without holding
// up the real launch queued behind it.
TEST(SingleInstance, SilentClientDoesNotStopALaterLaunch) {
  RuntimeDir runtime;
  PrimaryInstance primary = become_primary();
  int silent = connect_raw(primary.paths().socket);
  ASSERT_GE(silent, 0);

  Launch later{{"nuvek", "--later"}, "/tmp"};
  Child child = launch_in_child(later);
  Served served = serve(primary, 1);
  ChildEnd end = finish(child);
  EXPECT_EQ(end.exit_code, 0) << end.error;
  ASSERT_EQ(served.launches.size(), 1u);
  EXPECT_EQ(served.launches[0], later);
  EXPECT_EQ(served.errors,
            std::vector<std::string>{"rejected a launch message: it did not arrive within 200 ms"});
  // The primary closes the silent connection without sending any acknowledgement.
  EXPECT_EQ(reply_of(silent), "") << "the silent client is dropped without an answer";
  ::close(silent);
}

TEST(SingleInstance, MalformedMessagesAreRejectedAndThePrimaryKeepsServing) {
  RuntimeDir runtime;
  PrimaryInstance primary = become_primary();
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // Examples: header(0xffffffff) declares 4294967295 payload bytes against the 1048576 limit; "NV"
  // stops after 2 of the 8 header bytes; header(3) plus "abc" has no NUL to end the text; a
  // zero-length payload lacks the working folder.
  const std::vector<Case> cases = {
      {"foreign protocol", "GET / HTTP/1.1\r\n\r\n",
       "rejected a launch message: it does not start with the launch header"},
      {"short header", "NV", "rejected a launch message: it ended after 2 of 8 bytes"},
      {"oversized", header(0xffffffffu),
       "rejected a launch message: 4294967295 bytes is over the limit of 1048576"},
      {"truncated payload", header(10) + "abc",
       "rejected a launch message: it ended after 3 of 10 bytes"},
      {"unterminated text", header(3) + "abc",
       "rejected a launch message: a text is not terminated"},
      {"empty payload", header(0), "rejected a launch message: it has no working folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_raw(primary.paths().socket);
    ASSERT_GE(fd, 0);
    write_all(fd, c.bytes);
    ::shutdown(fd, SHUT_WR);
    pollfd p{primary.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    auto next = primary.next_launch();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), c.error);
    // Every rejected peer gets no acknowledgement.
    EXPECT_EQ(reply_of(fd), "");
    ::close(fd);
  }

  // Launches made only of empty texts are still valid, and the primary must serve this one after
  // all the rejects.
  Launch good{{"nuvek", ""}, ""};
  Child child = launch_in_child(good);
  Served served = serve(primary, 1);
  EXPECT_EQ(finish(child).exit_code, 0);
  ASSERT_EQ(served.launches.size(), 1u);
  EXPECT_EQ(served.launches[0], good);
}

// The folder and socket are opened to other users, so that the refusal can only come from the
// primary's check of the peer's uid.
TEST(SingleInstance, LaunchFromAnotherUserIsRefused) {
  if (!owns_files_of_others()) GTEST_SKIP() << "needs root to act as another user";
  RuntimeDir runtime;
  PrimaryInstance primary = become_primary();
  // Open the way on purpose, so that only the peer check stands between the two users.
  ::chmod(runtime.path().c_str(), 0711);
  ::chmod(primary.paths().socket.c_str(), 0666);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);  // the primary may hang up before the message is written
    // setgid must come first: once setuid has dropped root, the process can no longer change its
    // group.
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
    int fd = connect_raw(primary.paths().socket);
    if (fd < 0) ::_exit(3);
    // A well-formed message (payload "/" plus its NUL, 2 bytes), so the sender's uid is the only
    // reason left to refuse it.
    write_all(fd, header(2) + "/" + '\0');
    write_all(fds[1], reply_of(fd));
    ::_exit(0);
  }
  ::close(fds[1]);
  pollfd p{primary.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  auto next = primary.next_launch();
  // Read only after next_launch: the child's reply_of waits for the primary to close, so reading
  // first would stall until the two-second timeout.
  std::string reply = read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit codes 2 and 3 tell setup failures apart from the refusal this test checks.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: cannot change user, 3: cannot connect";
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), fmt::format("rejected a launch from uid {}", kOtherUid));
  EXPECT_EQ(reply, "");
}

TEST(SingleInstance, PathsOfAnotherUserAreNotUsed) {
  if (!owns_files_of_others()) GTEST_SKIP() << "needs root to create files of another user";
  RuntimeDir runtime;
  auto paths = instance_paths(kAppId);
  ASSERT_TRUE(paths) << paths.error();
  for (const fs::path& planted : {paths->lock, paths->socket}) {
    SCOPED_TRACE(planted.string());
    // Plants an empty file at the lock or the socket path, then gives it to the other uid.
    int fd = ::open(planted.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::chown(planted.c_str(), kOtherUid, kOtherUid), 0);

    auto claim = claim_instance(kAppId, {{"nuvek"}, "/"});
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), fmt::format("refusing to use {}: it belongs to another user (uid {})",
                                         planted.string(), kOtherUid));
    struct stat st {};
    // The claim must refuse the file and leave it in place.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << "the planted file stays";
    EXPECT_EQ(st.st_uid, kOtherUid);
    // Removed so that the next pass plants only its own file.
    fs::remove(planted);
  }
}

TEST(SingleInstance, LockPathThatIsASymlinkIsNotFollowed) {
  RuntimeDir runtime;
  auto paths = instance_paths(kAppId);
  ASSERT_TRUE(paths) << paths.error();
  fs::path target = runtime.path() / "elsewhere";
  // The link points at a path that does not exist, so following it would create that file.
  fs::create_symlink(target, paths->lock);
  auto claim = claim_instance(kAppId, {{"nuvek"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("failed to open " + paths->lock.string()), std::string::npos)
      << claim.error();
  EXPECT_FALSE(fs::exists(target)) << "nothing is created through the link";
}

TEST(SingleInstance, LaunchBesideAnInstanceThatDoesNotAnswerEndsWithoutBecomingASecondPrimary) {
  RuntimeDir runtime;
  auto paths = instance_paths(kAppId);
  ASSERT_TRUE(paths) << paths.error();
  struct Case {
    const char* name;
    std::function<std::function<void()>()> hold;  // holds the lock; answers how to let go
  };
  const Case cases[] = {
      {"a primary that never serves",
       [] {
         // std::function needs a copyable callable, so shared_ptr wraps the move-only
         // PrimaryInstance; resetting it releases the lock and the socket.
         auto primary = std::make_shared<PrimaryInstance>(become_primary());
         return [primary]() mutable { primary.reset(); };
       }},
      // As a primary stopped before it listens, or whose socket was removed.
      {"the lock held without a socket",
       [&] {
         // Holds the exclusive flock on the lock file with no socket at all, so a launch finds the
         // lock taken and nobody to forward to.
         int fd = ::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return [fd] { ::close(fd); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto let_go = c.hold();
    // The 300 ms patience keeps each case short and appears in the expected error text.
    ChildEnd end = finish(launch_in_child({{"nuvek"}, "/"}, 300ms));
    // Exit 5 means the launch neither became primary nor had its launch taken.
    EXPECT_EQ(end.exit_code, 5) << end.error;
    EXPECT_EQ(end.error, fmt::format("no answer on {} within 300 ms", paths->socket.string()));
    // Releasing the holder before the next case keeps one case's lock from leaking into the next.
    let_go();
  }
  // Once the holder has gone, the next launch is the primary.
  EXPECT_EQ(finish(launch_in_child({{"nuvek"}, "/"})).exit_code, 3);
}

TEST(SingleInstance, SocketFolderFallsBackToTmpUnlessTheRuntimeFolderIsUsable) {
  RuntimeDir runtime;
  fs::path file = runtime.path() / "a-file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  fs::path foreign = runtime.path() / "foreign";
  fs::create_directory(foreign);
  // chown works only as root; without it the foreign-owned folder case is not added.
  bool have_foreign = ::chown(foreign.c_str(), kOtherUid, kOtherUid) == 0;

  const std::string name = fmt::format("com.tq.nuvek-{}", ::geteuid());
  struct Case {
    std::optional<std::string> xdg;
    fs::path dir;
  };
  // Only an absolute, existing folder owned by this user is used. Unset, empty, relative, a plain
  // file, a missing path and a foreign-owned folder all fall back to /tmp.
  std::vector<Case> cases = {
      {runtime.path().string(), runtime.path()},
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"relative/run", "/tmp"},
      {file.string(), "/tmp"},
      {(runtime.path() / "missing").string(), "/tmp"},
  };
  if (have_foreign) cases.push_back({foreign.string(), "/tmp"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>"));
    if (c.xdg) {
      ::setenv("XDG_RUNTIME_DIR", c.xdg->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    auto paths = instance_paths(kAppId);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->socket, c.dir / (name + ".socket"));
    EXPECT_EQ(paths->lock, c.dir / (name + ".lock"));
  }
}

TEST(SingleInstance, BadAppIdsAndOverlongSocketPathsAreErrors) {
  RuntimeDir runtime;
  // Rejected ids include empty, a slash, dot names, a blank and a byte that is not valid UTF-8.
  for (std::string_view id : {"", "a/b", "..", ".hidden", "com.tq nuvek", "com\xff"}) {
    SCOPED_TRACE(id);
    auto paths = instance_paths(id);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), fmt::format("invalid application id \"{}\"", id));
  }

  // A 100-character folder name makes the socket path longer than a Unix socket address can hold,
  // so the claim must fail before it creates anything.
  fs::path deep = runtime.path() / std::string(100, 'd');
  fs::create_directory(deep);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto claim = claim_instance(kAppId, {{"nuvek"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("is too long"), std::string::npos) << claim.error();
  EXPECT_TRUE(fs::is_empty(deep)) << "nothing is created for a path that cannot be used";
}

}  // namespace
}  // namespace nuvek::shell
