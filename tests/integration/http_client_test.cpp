// The shared HTTP client and the service request pattern against a real local HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "https_server.h"
#include "server/http.h"
#include "server/request.h"

namespace nuvek {
namespace {

using server::ServiceCall;
using test::HttpsServer;
using test::Received;
using test::Reply;

// Runs the coroutine on a one-thread io_context until it is done.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

ServiceCall get(std::string path) {
  ServiceCall call;
  call.word = "fund list";
  call.path = std::move(path);
  return call;
}

// The error text, or "" on success.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error();
}

Result<std::string> fetch(ServiceCall call) {
  return run(server::fetch_body(std::move(call)));
}

TEST(HttpStatus, OnlyTwoHundredsSucceedAndOthersNameTheirReason) {
  struct Case {
    int status;
    std::optional<std::string> error;  // none: the body is answered
  };
  const Case cases[] = {
      {200, std::nullopt},
      {201, std::nullopt},
      {299, std::nullopt},
      {300, "fund list HTTP 300 Multiple Choices"},
      {304, "fund list HTTP 304 Not Modified"},
      {401, "fund list HTTP 401 Unauthorized"},
      {404, "fund list HTTP 404 Not Found"},
      {500, "fund list HTTP 500 Internal Server Error"},
      {599, "fund list HTTP 599 <unknown status code>"},
  };
  HttpsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::string path = "/api/v1/s" + std::to_string(c.status);
    server.reply("GET", path, {.status = c.status, .body = "[1]"});
    Result<std::string> body = fetch(get(path));
    if (c.error) {
      EXPECT_EQ(error_of(body), *c.error);
    } else {
      EXPECT_EQ(body.value_or("<failed>"), "[1]") << error_of(body);
    }
  }
}

TEST(HttpStatus, NoContentIsAnEmptyBodyThatDoesNotDecode) {
  HttpsServer server;
  server.reply("GET", "/api/v1/none", {.status = 204, .content_type = ""});
  EXPECT_EQ(fetch(get("/api/v1/none")).value_or("<failed>"), "");
  auto decoded = run(server::fetch_json<std::vector<std::string>>(get("/api/v1/none")));
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().starts_with("fund list json: ")) << decoded.error();
}

TEST(HttpBody, DecodesTheWholeBodyAndNothingElse) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"(["a","b"])", true},       {" [\"a\"] \n", true}, {"", false},
      {R"(["a"] trailing)", false}, {R"({"a":1})", false},
  };
  HttpsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply("GET", "/api/v1/list", {.body = c.body});
    auto decoded = run(server::fetch_json<std::vector<std::string>>(get("/api/v1/list")));
    if (c.ok) {
      EXPECT_TRUE(decoded) << decoded.error();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_TRUE(decoded.error().starts_with("fund list json: ")) << decoded.error();
      EXPECT_NE(decoded.error().find("line 1 column"), std::string::npos) << decoded.error();
    }
  }
}

TEST(HttpBody, CompressedAnswersAreDecoded) {
  HttpsServer server;
  std::string text = "[";
  for (int i = 0; i < 2000; ++i)
    text += "\"00000" + std::to_string(i % 10) + "\",";
  text += "\"end\"]";
  server.reply("GET", "/api/v1/gz",
               {.body = test::gzip(text), .headers = {{"Content-Encoding", "gzip"}}});
  server.reply("GET", "/api/v1/br",
               {.body = test::brotli(text), .headers = {{"Content-Encoding", "br"}}});
  EXPECT_EQ(fetch(get("/api/v1/gz")).value_or("<failed>"), text);
  EXPECT_EQ(fetch(get("/api/v1/br")).value_or("<failed>"), text);
  std::string accepted = server.received().at(0).header("Accept-Encoding");
  for (const char* coding : {"gzip", "deflate", "br"}) {
    EXPECT_NE(accepted.find(coding), std::string::npos) << accepted;
  }
}

// Large bodies are read into buffers handed back by earlier answers; each answer must still
// come back whole and alone, whether it is shorter or longer than the one before it and whether
// its length on the wire (compressed) is smaller than the text.
TEST(HttpBody, LargeAnswersInReusedBuffersComeBackWhole) {
  auto list = [](int n, char fill) {
    std::string text = "[";
    for (int i = 0; i < n; ++i)
      text += '"' + std::string(40, fill) + std::to_string(i) + "\",";
    text += "\"end\"]";
    return text;
  };
  struct Case {
    int items;
    char fill;
    bool gzip;
  };
  const Case cases[] = {{40000, 'a', false}, {3000, 'b', false}, {60000, 'c', false},
                        {50000, 'd', true},  {2000, 'e', false}};
  HttpsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    std::string text = list(c.items, c.fill);
    Reply reply{.body = text};
    if (c.gzip) reply = {.body = test::gzip(text), .headers = {{"Content-Encoding", "gzip"}}};
    server.reply("GET", "/api/v1/list", std::move(reply));
    auto decoded = run(server::fetch_json<std::vector<std::string>>(get("/api/v1/list")));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), static_cast<std::size_t>(c.items) + 1);
    EXPECT_EQ(decoded->front(), std::string(40, c.fill) + "0");
    EXPECT_EQ(decoded->back(), "end");
  }
}

TEST(HttpBody, AnUnreadableBodyAfterTheHeadIsAJsonError) {
  HttpsServer server;
  server.reply("GET", "/api/v1/bad",
               {.body = "this is not gzip", .headers = {{"Content-Encoding", "gzip"}}});
  server.reply("GET", "/api/v1/bad500",
               {.status = 500, .body = "nope", .headers = {{"Content-Encoding", "gzip"}}});
  auto body = fetch(get("/api/v1/bad"));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("fund list json: ")) << body.error();
  EXPECT_EQ(error_of(fetch(get("/api/v1/bad500"))), "fund list HTTP 500 Internal Server Error");
}

TEST(HttpRequestShape, QueryKeepsItsOrderAndIsFormEncoded) {
  HttpsServer server;
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[]"});
  ServiceCall call = get("/api/v1/funds/full_index");
  call.query = {{"sort_by", "Total score/é&x=1+*~"}, {"end", "2024-01-02"}};
  call.token = "tok en";
  ASSERT_TRUE(fetch(call));
  Received r = server.received().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/v1/funds/full_index");
  EXPECT_EQ(r.query, "sort_by=Total+score%2F%C3%A9%26x%3D1%2B*%7E&end=2024-01-02");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok en");
  EXPECT_FALSE(r.has_header("Content-Type"));
  EXPECT_FALSE(r.has_header("User-Agent"));
  EXPECT_EQ(r.body, "");
}

TEST(HttpRequestShape, JsonBodyGoesOutAsGivenWithItsContentType) {
  HttpsServer server;
  server.reply("POST", "/api/v1/auth/login", {.body = "{}"});
  ServiceCall call;
  call.word = "login";
  call.method = "POST";
  call.path = "/api/v1/auth/login";
  call.json_body =
      server::json_string_object({{"password", "p\"w"}, {"email", ""}, {"code", "12"}});
  ASSERT_TRUE(fetch(call));
  Received r = server.received().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"code":"12","email":"","password":"p\"w"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.has_header("Authorization"));
}

TEST(HttpRequestShape, FundCodeStaysOnePathSegment) {
  struct Case {
    const char* code;
    const char* path;
  };
  const Case cases[] = {
      {"000001", "/api/v1/funds/000001/history"},
      {"a/b?c#d", "/api/v1/funds/a%2Fb%3Fc%23d/history"},
      {"..", "/api/v1/funds/%2E%2E/history"},
      {"x y%", "/api/v1/funds/x%20y%25/history"},
  };
  HttpsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    server.clear_received();
    server.reply("GET", c.path, {.body = "[]"});
    EXPECT_TRUE(fetch(get("/api/v1/funds/" + server::path_segment(c.code) + "/history")));
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].path, c.path);
  }
}

TEST(HttpRequestShape, HeaderValuesWithLineBreaksAreNeverSent) {
  HttpsServer server;
  for (std::string token : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"),
                            std::string("a\0b", 3)}) {
    ServiceCall call = get("/api/v1/users/me");
    call.word = "me";
    call.token = token;
    EXPECT_EQ(error_of(fetch(call)),
              "me request: invalid value for header Authorization: it holds CR, LF or NUL");
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpFailure, UntrustedCertificateIsARequestError) {
  HttpsServer server;
  ASSERT_TRUE(server::set_service_endpoint(server.origin(), ""));
  auto body = fetch(get("/api/v1/x"));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("fund list request: ")) << body.error();
  EXPECT_NE(body.error().find("certificate"), std::string::npos) << body.error();
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpFailure, RefusedConnectionIsARequestError) {
  std::string origin;
  {
    HttpsServer gone(false);
    origin = gone.origin();
  }
  ASSERT_TRUE(server::set_service_endpoint(origin, HttpsServer::ca_file()));
  auto body = fetch(get("/api/v1/x"));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("fund list request: ")) << body.error();
  EXPECT_GT(body.error().size(), std::string("fund list request: ").size());
}

TEST(HttpEndpoint, AcceptsOnlyAnHttpsOrigin) {
  auto before = server::service_endpoint();
  for (const char* bad : {"http://127.0.0.1:1", "https://", "https://h/api", "https://h/",
                          "https://h?x", "https://u@h", "https://h x", "127.0.0.1:8443"}) {
    EXPECT_EQ(error_of(server::set_service_endpoint(bad, "")),
              std::string("invalid service origin ") + bad + ": expected https://host[:port]");
  }
  EXPECT_EQ(server::service_endpoint().origin, before.origin);
  ASSERT_TRUE(server::set_service_endpoint("https://fund.example:8443", "/tmp/ca.pem"));
  EXPECT_EQ(server::service_endpoint().origin, "https://fund.example:8443");
  EXPECT_EQ(server::service_endpoint().ca_file, "/tmp/ca.pem");
  ASSERT_TRUE(server::set_service_endpoint(before.origin, before.ca_file));
}

TEST(HttpConcurrency, ManyRequestsAreInFlightOnOneThread) {
  constexpr int n = 32;
  HttpsServer server;
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int most = 0;
  server.handle([&](const Received& r) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++in_flight);
    changed.notify_all();
    // Holds every answer until all are waiting; a client that sends one at a time never gets
    // there and the wait gives up.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return most == n; });
    --in_flight;
    return Reply{.body = "\"" + r.path + "\""};
  });

  asio::io_context io;  // one thread: a request that blocked it would serialise the rest
  std::vector<Result<std::string>> results(n, fail("not run"));
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(
        io, server::fetch_body(get("/api/v1/c" + std::to_string(i))),
        [&results, i](std::exception_ptr, Result<std::string> r) { results[i] = std::move(r); });
  }
  io.run();
  EXPECT_EQ(most, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(results[i].value_or(results[i].error()), "\"/api/v1/c" + std::to_string(i) + "\"");
  }
}

TEST(HttpConcurrency, RequestsFromPoolWorkersAllResumeWithTheirAnswers) {
  HttpsServer server;
  server.handle([](const Received& r) { return Reply{.body = "\"" + r.path + "\""}; });
  constexpr int n = 16;
  std::mutex mutex;
  std::vector<std::string> answers;
  asio::thread_pool pool(4);
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(pool, server::fetch_body(get("/api/v1/p" + std::to_string(i))),
                   [&](std::exception_ptr, Result<std::string> r) {
                     std::lock_guard lock(mutex);
                     answers.push_back(r ? *r : r.error());
                   });
  }
  pool.join();  // every coroutine has resumed with its answer
  std::sort(answers.begin(), answers.end());
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i)
    expected.push_back("\"/api/v1/p" + std::to_string(i) + "\"");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
}

TEST(HttpConcurrency, SequentialRequestsShareOneConnection) {
  HttpsServer server;
  server.reply("GET", "/api/v1/seq", {.body = "[]"});
  auto many = []() -> asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < 25; ++i) {
      ServiceCall call = get("/api/v1/seq");
      if (co_await server::fetch_body(std::move(call))) ++ok;
    }
    co_return ok;
  };
  EXPECT_EQ(run(many()), 25);
  EXPECT_EQ(server.received().size(), 25u);
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace nuvek
