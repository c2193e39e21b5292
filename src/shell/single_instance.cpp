/*
 * Keeps one running copy per user and application id. A launch first tries a non-blocking flock on
 * the lock file; the holder binds a Unix stream socket and becomes the primary. A launch that
 * finds the lock held encodes its working folder and arguments and sends them to that socket,
 * pausing and retrying until the primary acknowledges, a socket timeout fires or the patience runs
 * out. Files and peers are checked against the effective uid before use. The primary's next_launch
 * accepts one connection at a time, reads header and payload within one bounded wait, decodes them
 * and sends back the acknowledgement byte.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "model/files.h"

namespace nuvek::shell {
namespace {

using Clock = std::chrono::steady_clock;
using model::display;
using model::os_error;

// Wire format of a forwarded launch: the magic, the payload length (native byte order, both ends
// run on this machine), then the payload: the working folder and each argument, every text
// terminated by NUL (none of them can contain one). The primary answers one kAck byte once it
// has taken the launch, so a launch that meets a primary in the middle of exiting is retried.
constexpr char kMagic[4] = {'N', 'V', 'K', 'L'};
// Eight bytes: the four magic bytes, then the 32-bit payload length.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + sizeof(uint32_t);
// 1 MiB (1048576 bytes); claim_instance refuses to send more, and next_launch refuses to allocate
// more.
constexpr uint32_t kMaxPayload = 1u << 20;
constexpr char kAck = 'K';
// How long the primary's main loop waits for a connected peer's message.
constexpr auto kPeerWait = std::chrono::milliseconds(200);
// Pause between forwarding rounds while no primary listens yet or one dropped the connection.
constexpr auto kRetryPause = std::chrono::milliseconds(2);

// Owns one descriptor and closes it on destruction; release hands it out unclosed, as
// claim_instance does when PrimaryInstance takes the lock and socket.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Swapping instead of closing: the old descriptor moves into `o` and is closed when that
    // temporary dies, as in next_launch's `peer = Fd(...)`.
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Rejects an empty id, a leading '.', and any character outside letters, digits, '.', '_' and '-';
// with '/' excluded, the id cannot name a file outside the runtime folder.
bool valid_app_id(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// $XDG_RUNTIME_DIR counts only when absolute, an existing folder and owned by the effective uid;
// otherwise /tmp, where check_owner and the uid in the names guard the paths.
std::filesystem::path runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid()) {
    return xdg;
  }
  return "/tmp";
}

// Another user could have created the path first (in /tmp anyone can): never use it then.
Status check_owner(const std::filesystem::path& p) {
  struct stat st {};
  // lstat does not follow a symlink, so a link planted by another user is judged by its own owner;
  // a missing path passes because the caller creates it.
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(fmt::format("failed to inspect {}: {}", display(p), os_error(errno)));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("refusing to use {}: it belongs to another user (uid {})", display(p),
                            st.st_uid));
  }
  return {};
}

sockaddr_un socket_address(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating NUL too; instance_paths refuses any path of sun_path's size or longer,
  // so size + 1 always fits.
  std::memcpy(addr.sun_path, p.c_str(), p.native().size() + 1);  // length checked by the paths
  return addr;
}

Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return fail("failed to read the peer's credentials: " + os_error(errno));
  }
  return cred.uid;
}

// For cwd "/home" and args {"nv", "-x"} the payload is "/home\0nv\0-x\0", 12 bytes, and the
// message is 8 header bytes plus those 12: 20 bytes.
std::string encode(const Launch& launch) {
  std::string payload;
  payload.append(launch.cwd).push_back('\0');
  for (const auto& a : launch.args)
    payload.append(a).push_back('\0');
  std::string message(kMagic, sizeof(kMagic));
  // Narrowed to 32 bits; claim_instance checks the payload against kMaxPayload before anything is
  // sent.
  auto size = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&size), sizeof(size));
  return message + payload;
}

// The last byte must be NUL, so each find meets a terminator and `end` is never npos. The first
// text is the folder: "/home\0nv\0" gives cwd "/home" and args {"nv"}; an empty folder arrives as
// a lone "\0".
Result<Launch> decode(std::string_view payload) {
  if (payload.empty()) return fail("rejected a launch message: it has no working folder");
  if (payload.back() != '\0') return fail("rejected a launch message: a text is not terminated");
  Launch launch;
  bool first = true;
  while (!payload.empty()) {
    std::size_t end = payload.find('\0');
    std::string text(payload.substr(0, end));
    if (first) {
      launch.cwd = std::move(text);
      first = false;
    } else {
      launch.args.push_back(std::move(text));
    }
    payload.remove_prefix(end + 1);
  }
  return launch;
}

// Reads exactly out.size() bytes from a non-blocking socket before `deadline`.
Status read_fully(int fd, std::span<char> out, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      return fail(
          fmt::format("rejected a launch message: it ended after {} of {} bytes", got, out.size()));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return fail("rejected a launch message: " + os_error(errno));
    }
    // Remaining time is rounded up to whole milliseconds so a fraction still polls. A poll error
    // falls back to recv, which reports any real fault.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
      return fail(fmt::format("rejected a launch message: it did not arrive within {} ms",
                              kPeerWait.count()));
    }
  }
  return {};
}

// taken: the ack byte arrived; retry: no listener, or the connection closed without the ack;
// timed_out: a socket send or receive timeout expired.
enum class Forward { taken, retry, timed_out };

// One attempt to hand the launch to the primary before `deadline`. `retry` when no primary is
// listening yet or it closed the connection without taking the launch.
Result<Forward> forward(const InstancePaths& paths, const std::string& message,
                        Clock::time_point deadline) {
  if (auto owned = check_owner(paths.socket); !owned) return fail(owned.error());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail("failed to create a socket: " + os_error(errno));
  // The time left becomes the send and receive timeouts, e.g. 1.5 s gives {1, 500000}. Once the
  // deadline has passed, 1 ms is used, because a zero timeval would mean no timeout at all.
  auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
  timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
  if (left <= 0) tv = {0, 1000};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  sockaddr_un addr = socket_address(paths.socket);
  // ENOENT: no socket file yet; ECONNREFUSED: a file with no listener (a stale or not yet
  // listening primary); EAGAIN: a full backlog. All of these retry.
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) {
      return Forward::retry;
    }
    return fail(fmt::format("failed to connect to {}: {}", display(paths.socket), os_error(errno)));
  }
  // The listener's uid is checked as well as the file's owner.
  auto uid = peer_uid(sock.get());
  if (!uid) return fail(uid.error());
  if (*uid != ::geteuid()) {
    return fail(fmt::format("refusing to use {}: it is served by another user (uid {})",
                            display(paths.socket), *uid));
  }

  std::size_t sent = 0;
  while (sent < message.size()) {
    // MSG_NOSIGNAL turns a closed primary into EPIPE instead of SIGPIPE; EAGAIN here is the
    // SO_SNDTIMEO timeout.
    ssize_t n = ::send(sock.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return Forward::retry;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return Forward::timed_out;
    } else if (errno != EINTR) {
      return fail("failed to forward the launch: " + os_error(errno));
    }
  }
  // End of stream or any byte other than kAck means the primary dropped the launch, so the caller
  // may send it again.
  for (;;) {
    char ack = 0;
    ssize_t n = ::recv(sock.get(), &ack, 1, 0);
    if (n == 1 && ack == kAck) return Forward::taken;
    if (n >= 0 || errno == ECONNRESET) return Forward::retry;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Forward::timed_out;
    if (errno != EINTR) return fail("failed to forward the launch: " + os_error(errno));
  }
}

// O_NOFOLLOW refuses a symlink in the last component; a new file is created with mode 0600.
Result<Fd> open_lock(const std::filesystem::path& lock) {
  if (auto owned = check_owner(lock); !owned) return fail(owned.error());
  Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(fmt::format("failed to open {}: {}", display(lock), os_error(errno)));
  // Checked again on the open file: the path may have been created between the two looks.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("failed to inspect {}: {}", display(lock), os_error(errno)));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("refusing to use {}: it belongs to another user (uid {})",
                            display(lock), st.st_uid));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(fmt::format("refusing to use {}: it is not a regular file", display(lock)));
  }
  // A lock file left with other permission bits is set to 0600.
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd.get(), 0600);
  return fd;
}

// Called with the lock held, so any socket at the path is a dead primary's.
Result<Fd> listen_at(const std::filesystem::path& path) {
  if (auto owned = check_owner(path); !owned) return fail(owned.error());
  // bind fails on an existing file, so the leftover socket is removed first.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(
        fmt::format("failed to remove the stale socket {}: {}", display(path), os_error(errno)));
  }
  // Non-blocking so accept4 in next_launch answers EAGAIN instead of waiting; accepted sockets get
  // their own flag from accept4.
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock) return fail("failed to create a socket: " + os_error(errno));
  // Linux gives the socket file the mode of the socket inode, so it is born owner-only.
  ::fchmod(sock.get(), 0600);
  sockaddr_un addr = socket_address(path);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return fail(fmt::format("failed to bind {}: {}", display(path), os_error(errno)));
  }
  if (::listen(sock.get(), SOMAXCONN) != 0) {
    // errno is saved before unlink can overwrite it.
    int err = errno;
    ::unlink(path.c_str());
    return fail(fmt::format("failed to listen on {}: {}", display(path), os_error(err)));
  }
  return sock;
}

}  // namespace

// Arguments are kept in order, program name included; current_path with an error code returns an
// empty path on failure, which leaves cwd empty.
Launch this_launch(int argc, char** argv) {
  Launch launch;
  for (int i = 0; i < argc; ++i)
    launch.args.emplace_back(argv[i]);
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).native();
  return launch;
}

// App id "demo" with uid 1000 under folder D gives "D/demo-1000.socket" and "D/demo-1000.lock".
Result<InstancePaths> instance_paths(std::string_view app_id) {
  if (!valid_app_id(app_id)) return fail(fmt::format("invalid application id \"{}\"", app_id));
  std::filesystem::path dir = runtime_dir();
  std::string base = fmt::format("{}-{}", app_id, ::geteuid());
  InstancePaths paths{dir / (base + ".socket"), dir / (base + ".lock")};
  // sun_path must also hold the terminating NUL, so the path may be at most sizeof(sun_path) - 1
  // bytes.
  if (paths.socket.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return fail(fmt::format("the single-instance socket path {} is too long ({} bytes, at most {})",
                            display(paths.socket), paths.socket.native().size(),
                            sizeof(sockaddr_un::sun_path) - 1));
  }
  return paths;
}

PrimaryInstance::PrimaryInstance(InstancePaths paths, int lock_fd, int listen_fd)
    : paths_(std::move(paths)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}

PrimaryInstance::PrimaryInstance(PrimaryInstance&& other) noexcept
    : paths_(std::move(other.paths_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

// The current socket and lock are released before the other's are taken, so neither leaks.
PrimaryInstance& PrimaryInstance::operator=(PrimaryInstance&& other) noexcept {
  if (this != &other) {
    release();
    paths_ = std::move(other.paths_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

PrimaryInstance::~PrimaryInstance() {
  release();
}

// The socket file is unlinked while the lock is still held, so it cannot remove a socket bound by
// a launch that takes the lock afterwards; closing the lock descriptor last frees the flock.
void PrimaryInstance::release() noexcept {
  if (listen_fd_ >= 0) {
    ::close(std::exchange(listen_fd_, -1));
    // Still ours: nobody else can bind it while we hold the lock.
    ::unlink(paths_.socket.c_str());
  }
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

Result<std::optional<Launch>> PrimaryInstance::next_launch() {
  Fd peer;
  for (;;) {
    peer = Fd(::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (peer) break;
    // EAGAIN means no peer waiting; EINTR and ECONNABORTED only retry the accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR && errno != ECONNABORTED) {
      return fail("failed to accept a launch: " + os_error(errno));
    }
  }
  auto uid = peer_uid(peer.get());
  if (!uid) return fail(uid.error());
  if (*uid != ::geteuid()) return fail(fmt::format("rejected a launch from uid {}", *uid));

  // One deadline covers header and payload, so each peer costs at most kPeerWait in all.
  auto deadline = Clock::now() + kPeerWait;
  char header[kHeaderSize];
  if (auto read = read_fully(peer.get(), header, deadline); !read) return fail(read.error());
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
    return fail("rejected a launch message: it does not start with the launch header");
  }
  uint32_t size = 0;
  std::memcpy(&size, header + sizeof(kMagic), sizeof(size));
  if (size > kMaxPayload) {
    return fail(fmt::format("rejected a launch message: {} bytes is over the limit of {}", size,
                            kMaxPayload));
  }
  // Sized only after the limit check; a zero size reaches decode, which rejects it as having no
  // working folder.
  std::string payload(size, '\0');
  if (auto read = read_fully(peer.get(), payload, deadline); !read) return fail(read.error());
  auto launch = decode(payload);
  if (!launch) return fail(launch.error());
  // The peer may already be gone; the launch was taken all the same.
  ::send(peer.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return std::optional<Launch>(std::move(*launch));
}

Result<Claim> claim_instance(std::string_view app_id, const Launch& launch,
                             std::chrono::milliseconds patience) {
  auto paths = instance_paths(app_id);
  if (!paths) return fail(paths.error());
  std::string message = encode(launch);
  // Checked before the lock is touched, because encode narrows the length to 32 bits.
  if (message.size() - kHeaderSize > kMaxPayload) {
    return fail(fmt::format("the command line is too long to forward ({} bytes, at most {})",
                            message.size() - kHeaderSize, kMaxPayload));
  }
  auto lock = open_lock(paths->lock);
  if (!lock) return fail(lock.error());

  auto deadline = Clock::now() + patience;
  for (;;) {
    // Each round tries the lock again, so a launch waiting on a primary that exits and frees the
    // lock becomes the primary itself.
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
      auto sock = listen_at(paths->socket);
      if (!sock) return fail(sock.error());
      return Claim{PrimaryInstance(std::move(*paths), lock->release(), sock->release()), {}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(fmt::format("failed to lock {}: {}", display(paths->lock), os_error(errno)));
    }
    // Another instance holds the lock: from here on this launch never becomes a second copy.
    auto sent = forward(*paths, message, deadline);
    // A forwarding error, such as another user's socket, is reported as unanswered, not as a
    // failure, so the caller still exits.
    if (!sent) return Claim{std::nullopt, sent.error()};
    if (*sent == Forward::taken) return Claim{};
    // A socket timeout ends the claim at once; retry rounds go on until the deadline.
    if (*sent == Forward::timed_out || Clock::now() >= deadline) {
      return Claim{std::nullopt, fmt::format("no answer on {} within {} ms", display(paths->socket),
                                             patience.count())};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace nuvek::shell
