#pragma once
// An in-process HTTPS server on 127.0.0.1 (ephemeral port) standing in for the fund service.
//
//   nuvek::test::HttpsServer server;   // listening now; the fund service client points at it
//   server.reply("GET", "/api/v1/users/me", {.body = R"({"id":1,"email":"a@b.c"})"});
//   server.reply("POST", "/api/v1/auth/login", {.status = 401});
//   server.handle([](const Received& r) { return Reply{.body = r.body}; });  // all other routes
//   ... run the code under test ...
//   std::vector<Received> got = server.received();   // every request, in arrival order
//   got[0].header("authorization"); got[0].path; got[0].query; got[0].body;
//   server.connection_count();                        // TCP connections accepted so far
//
// - The certificate is issued by a CA made once per test process; ca_file() is its PEM file
//   (pass it as --ca-file to the command driver together with --service-origin origin()).
// - Routes match the method and the path exactly as sent: percent-encoding kept, no query.
//   A request that matches no route and meets no handle() function gets 404 with an empty body.
// - Statuses 204 and 304 go out without a body, whatever the reply holds.
// - Bodies go out exactly as given: the server never compresses on its own. For a compressed
//   answer pass gzip(text) or brotli(text) as the body with the matching Content-Encoding header.
// - The handle() function runs on the server's threads, possibly several at once (up to 64
//   connections are served together); it may block, e.g. to hold requests in flight.
// - The destructor stops the server (about a second while clients keep connections open) and
//   points the fund service client back where it pointed before.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvek::test {

struct Received {
  std::string method;
  std::string path;   // as sent, percent-encoding kept
  std::string query;  // the raw text after "?", "" without one
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first value of the header, names compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";  // empty: no Content-Type
  std::vector<std::pair<std::string, std::string>> headers{};
};

std::string gzip(std::string_view text);
std::string brotli(std::string_view text);

class HttpsServer {
 public:
  // Starts listening; with `use_as_service` the fund service client is pointed at it.
  explicit HttpsServer(bool use_as_service = true);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  std::string origin() const;  // "https://127.0.0.1:{port}"
  static const std::string& ca_file();
  // The server's certificate chain and key (PEM), for other loopback TLS servers of the tests.
  static const std::string& cert_file();
  static const std::string& key_file();

  // The fixed answer to `method` `path` (replacing an earlier one).
  void reply(std::string method, std::string path, Reply reply);
  // The answer to every request that no reply() route takes.
  void handle(std::function<Reply(const Received&)> handler);

  std::vector<Received> received() const;
  std::size_t connection_count() const;
  // Forgets what was received (routes, handler and the connection count stay).
  void clear_received();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvek::test
