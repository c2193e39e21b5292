/*
 * Loopback test servers that misbehave, each built on a Listener that accepts TCP connections on a
 * free port and runs a serve callback for each connection on its own thread. SilentServer reads
 * until the client closes and counts closes. DroppingServer speaks TLS, answers a set number of
 * requests per connection with "[]", then drops the connection. DrippingServer speaks TLS, sends a
 * response head, then one byte every half second. Each TLS Impl resets its Listener, joining every
 * serving thread, before freeing the SSL_CTX those threads use.
 */
#include "faulty_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "https_server.h"

namespace nuvek::test {
namespace {

// Accepts connections on 127.0.0.1 and serves each on a thread of its own until destroyed.
class Listener {
 public:
  explicit Listener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Ethernet's segment size rather than the loopback's 64 KB, so that the client's send buffer
    // stays as small as on a network: it cannot take a large body that the server does not read.
    int segment = 1460;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    // sin_port is left zero so bind picks a free port, and getsockname reads that port back into
    // addr.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Shutting down the listening socket makes accept fail so the acceptor returns, and shutting
  // down each open connection ends the blocked reads in serve callbacks, so every serving thread
  // can then be joined.
  ~Listener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : served_)
      t.join();
    ::close(fd_);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::size_t accepted() const { return accepted_; }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      ++accepted_;
      // Answers go out at once, not after the client's delayed acknowledgement.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      // Each serving thread removes its fd from open_ and closes it while holding mutex_, so the
      // destructor never shuts down an fd that was already closed and reused.
      served_.emplace_back([this, fd] {
        serve_(fd);
        std::lock_guard lock(mutex_);
        std::erase(open_, fd);
        ::close(fd);
      });
    }
  }

  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> served_;
  std::thread acceptor_;
};

}  // namespace

struct SilentServer::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t closed = 0;
  // Reads and discards until the client closes or a read fails, then counts one close and wakes
  // wait_closed.
  Listener listener{[this](int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    std::lock_guard lock(mutex);
    ++closed;
    changed.notify_all();
  }};
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {}
SilentServer::~SilentServer() = default;

std::string SilentServer::origin() const {
  return impl_->listener.origin();
}

std::size_t SilentServer::accepted() const {
  return impl_->listener.accepted();
}

bool SilentServer::wait_closed(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->closed >= n; });
}

namespace {

// The test server's certificate and key, for the TLS servers here.
SSL_CTX* server_tls() {
  // A write to a connection the client has closed must fail, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, HttpsServer::cert_file().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, HttpsServer::key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: TLS set-up failed");
  }
  return ctx;
}

}  // namespace

struct DroppingServer::Impl {
  // The listener is created in the body, after ctx and the counters are initialized, so no
  // connection reaches serve before they exist.
  Impl(int per_connection, Drop drop) : per_connection(per_connection), drop(drop) {
    listener = std::make_unique<Listener>([this](int fd) { serve(fd); });
  }
  // The listener goes first: its destructor joins every serving thread, and they all use ctx.
  ~Impl() {
    listener.reset();
    SSL_CTX_free(ctx);
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Only connections that complete the handshake count as open for hold_answers_until.
    if (SSL_accept(ssl) == 1) {
      {
        std::lock_guard lock(mutex);
        ++open;
        changed.notify_all();
      }
      serve_requests(ssl, fd);
    }
    SSL_free(ssl);
  }

  void serve_requests(SSL* ssl, int fd) {
    std::string in;
    char buffer[16384];
    auto fill = [&] {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    // served counts the requests answered on this connection. With per_connection 3, requests 0, 1
    // and 2 are answered, and the fourth complete head triggers the drop.
    for (int served = 0;; ++served) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return;
      }
      if (served == per_connection) {
        ++dropped;
        // Drop::close sends a TLS close and a FIN first. Drop::reset skips both, so the client
        // sees only the reset.
        if (drop == Drop::close) {
          SSL_shutdown(ssl);
          ::shutdown(fd, SHUT_RDWR);
        }
        // close() resets at once: the request, and whatever of the body is still coming, unread.
        linger off{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        return;
      }
      // Content-Length is matched case-insensitively on each line after the request line, and
      // stoul skips the space after the colon. A request without it is taken to have no body.
      std::size_t length = 0;
      std::string_view head(in.data(), head_end);
      for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
           at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2);
        if (line.size() > 15 && ::strncasecmp(line.data(), "content-length:", 15) == 0) {
          length = std::stoul(std::string(line.substr(15, line.find("\r\n") - 15)));
        }
      }
      while (in.size() < head_end + 4 + length) {
        if (!fill()) return;
      }
      // The request is removed, so the next head search starts at the following request.
      in.erase(0, head_end + 4 + length);
      {
        std::unique_lock lock(mutex);
        // Waits at most ten seconds for hold connections to be past the handshake; a hold of 0
        // passes at once.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open >= hold; });
      }
      constexpr std::string_view answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
      ++answered;  // before the client can see it
      if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) return;
    }
  }

  int per_connection;
  Drop drop;
  SSL_CTX* ctx = server_tls();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t open = 0;  // connections past the TLS handshake
  std::size_t hold = 0;
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> dropped{0};
  std::unique_ptr<Listener> listener;
};

DroppingServer::DroppingServer(int answers_per_connection, Drop drop)
    : impl_(std::make_unique<Impl>(answers_per_connection, drop)) {}
DroppingServer::~DroppingServer() = default;

std::string DroppingServer::origin() const {
  return impl_->listener->origin();
}

// Does not notify: answers already waiting see the new value only when they are woken by a new
// connection or time out.
void DroppingServer::hold_answers_until(std::size_t n) {
  std::lock_guard lock(impl_->mutex);
  impl_->hold = n;
}

std::size_t DroppingServer::accepted() const {
  return impl_->listener->accepted();
}

std::size_t DroppingServer::answered() const {
  return impl_->answered;
}

std::size_t DroppingServer::dropped() const {
  return impl_->dropped;
}

struct DrippingServer::Impl {
  Impl() {
    listener = std::make_unique<Listener>([this](int fd) { serve(fd); });
  }
  ~Impl() {
    // stopping is set before the listener is reset, so each drip loop ends within half a second
    // and its thread can be joined.
    stopping = true;
    listener.reset();
    SSL_CTX_free(ctx);
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string in;
    char buffer[16384];
    bool open = SSL_accept(ssl) == 1;
    // Reads only until the first request head is complete; any body and later requests stay
    // unread.
    while (open && in.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      open = n > 0;
      if (open) in.append(buffer, static_cast<std::size_t>(n));
    }
    if (in.find("\r\n\r\n") != std::string::npos) {
      ++requests;
      // No length: the body would end with the connection, which never comes.
      std::string_view out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[";
      // The first write sends the head and the opening bracket. Each later write sends one space
      // after half a second, until stopping is set or a write fails.
      while (!stopping && SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        out = " ";
      }
    }
    SSL_free(ssl);
  }

  SSL_CTX* ctx = server_tls();
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> requests{0};
  std::unique_ptr<Listener> listener;
};

DrippingServer::DrippingServer() : impl_(std::make_unique<Impl>()) {}
DrippingServer::~DrippingServer() = default;

std::string DrippingServer::origin() const {
  return impl_->listener->origin();
}

std::size_t DrippingServer::requests() const {
  return impl_->requests;
}

}  // namespace nuvek::test
