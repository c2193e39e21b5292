#pragma once
// Loopback servers that misbehave in ways the HTTPS test server cannot.
//
//   SilentServer silent;            // accepts connections, reads what comes, never answers
//   silent.origin();                // "https://127.0.0.1:{port}"
//   silent.wait_closed(1);          // true once one connection has been closed by the client
//
//   DroppingServer dropping(3);     // TLS; answers 3 requests per connection with "[]", keeping
//                                   // it open, then resets it on the next request unanswered
//   dropping.answered(); dropping.resets();
// The Windows build's test process has no TLS: there the dropping server runs in the native TLS
// front (front_protocol.h).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace nuvek::test {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string origin() const;
  std::size_t accepted() const;
  // Waits until `n` connections were closed by the client; false when that took over `limit`.
  bool wait_closed(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class DroppingServer {
 public:
  explicit DroppingServer(int answers_per_connection);
  ~DroppingServer();
  DroppingServer(const DroppingServer&) = delete;
  DroppingServer& operator=(const DroppingServer&) = delete;

  std::string origin() const;
  std::size_t answered() const;
  std::size_t resets() const;  // requests whose connection was reset instead of answered

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvek::test
