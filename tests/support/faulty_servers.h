#pragma once
// Loopback servers that misbehave in ways the HTTPS test server cannot.
//
//   SilentServer silent;            // accepts connections, reads what comes, never answers
//   silent.origin();                // "https://127.0.0.1:{port}"
//   silent.wait_closed(1);          // true once one connection has been closed by the client
//
//   DroppingServer dropping(3);     // TLS; answers 3 requests per connection with "[]", keeping
//                                   // it open, then drops it on the next request unanswered
//   DroppingServer closing(1, DroppingServer::Drop::close);
//   closing.hold_answers_until(8);  // no answer before 8 connections are open
//   dropping.answered(); dropping.dropped();
//
//   DrippingServer dripping;        // TLS; answers each request's head with "200 OK" at once,
//                                   // then one body byte every half second, forever
//   dripping.requests();            // requests it has begun to answer
// The Windows build's test process has no TLS: there the dropping and the dripping server run in
// the native TLS front (front_protocol.h).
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
  // How a connection is dropped, its request unread, as a server does whose keep-alive time ran
  // out just as the request came (the client found the connection open when it chose it).
  enum class Drop {
    reset,  // gone without a word: a TCP reset, no TLS close
    close,  // TLS close, FIN, then the reset that the unread request brings
  };

  explicit DroppingServer(int answers_per_connection, Drop drop = Drop::reset);
  ~DroppingServer();
  DroppingServer(const DroppingServer&) = delete;
  DroppingServer& operator=(const DroppingServer&) = delete;

  std::string origin() const;
  // Holds every answer until `n` connections are open (ten seconds at most), so that n requests
  // sent at once take a connection each.
  void hold_answers_until(std::size_t n);
  std::size_t accepted() const;
  std::size_t answered() const;
  std::size_t dropped() const;  // requests whose connection was dropped instead of answered

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class DrippingServer {
 public:
  DrippingServer();
  ~DrippingServer();
  DrippingServer(const DrippingServer&) = delete;
  DrippingServer& operator=(const DrippingServer&) = delete;

  std::string origin() const;
  std::size_t requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvek::test
