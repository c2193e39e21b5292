// The shared HTTP client and the service request pattern against a real local HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "client_scopes.h"
#include "faulty_servers.h"
#include "https_server.h"
#include "run_task.h"
#include "server/http.h"
#include "server/request.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using server::ServiceCall;
using test::EndpointScope;
using test::HttpsServer;
using test::LimitsScope;
using test::Received;
using test::Reply;
using test::run_within;

// Runs the coroutine on a one-thread io_context until it is done.
template <class T>
T run(asio::awaitable<T> task) {
  // The coroutine runs on a fresh io_context, so every helper call gets its own event loop;
  // `io.run()` returns only when no work is left on it.
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  // Asio's completion handler receives a default-constructed value alongside an exception, so the
  // value is kept only when `e` is null; on an exception `out` stays empty and the rethrow happens
  // before `*out` is read.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Only word and path are set; the request-shape test sees a call like this arrive as a GET with no
// body. Every expected error text below begins with the word "fund list" set here.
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

// Drives `fetch_body` to completion synchronously; a transport failure, an HTTP status and a
// decode failure all come back as the Result's error text.
Result<std::string> fetch(ServiceCall call) {
  return run(server::fetch_body(std::move(call)));
}

// Holds server handlers until opened (or half a minute has passed).
class Gate {
 public:
  // The predicate makes a spurious wakeup wait again. After 30 s the wait returns even if never
  // opened, so a held server handler cannot block forever.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // `open_` is set under the lock before notifying, so a waiter that checks the predicate
    // between wakeups cannot miss it.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The range 200–299 answers the body, including an unnamed 299. Every other status becomes "<word>
// HTTP <code> <reason>", and 599 gets the fallback phrase.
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
    // Each status has its own path, so a reply registered for an earlier case can never answer a
    // later one.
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

// A 204 is a success with an empty body for `fetch_body`, but `fetch_json` rejects the empty text
// with a json error rather than yielding an empty vector.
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
    // Every case registers on the same path, so each case's expectation holds only if the newest
    // reply answers.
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
  // The text repeats ten item values 2000 times, so it compresses well and a decoded answer
  // differs clearly from the wire bytes.
  std::string text = "[";
  for (int i = 0; i < 2000; ++i)
    text += "\"00000" + std::to_string(i % 10) + "\",";
  text += "\"end\"]";
  // What the client asks for: WinHTTP decodes gzip and deflate but never brotli, and one that
  // decodes nothing asks for nothing.
  server.reply("GET", "/api/v1/plain", {.body = "[]"});
  (void)fetch(get("/api/v1/plain"));
  const std::string accepted = server.received().at(0).header("Accept-Encoding");
  // An empty header under wine means no compressed answer can be decoded, so the rest of the test
  // cannot hold.
  if (accepted.empty() && test::running_under_wine()) {
    GTEST_SKIP() << "this WinHTTP decodes no compressed answers (wine has no "
                    "WINHTTP_OPTION_DECOMPRESSION)";
  }
  // gzip and deflate must always be advertised, and br only when the client build decodes brotli.
  // The check is by substring, so order and extra parameters in the header do not matter.
  std::vector<std::string> codings = {"gzip", "deflate"};
  if (test::client_decodes_brotli()) {
    codings.push_back("br");
    server.reply("GET", "/api/v1/br",
                 {.body = test::brotli(text), .headers = {{"Content-Encoding", "br"}}});
    EXPECT_EQ(fetch(get("/api/v1/br")).value_or("<failed>"), text);
  }
  server.reply("GET", "/api/v1/gz",
               {.body = test::gzip(text), .headers = {{"Content-Encoding", "gzip"}}});
  EXPECT_EQ(fetch(get("/api/v1/gz")).value_or("<failed>"), text);
  for (const auto& coding : codings) {
    EXPECT_NE(accepted.find(coding), std::string::npos) << accepted;
  }
}

// Large bodies are read into buffers handed back by earlier answers; each answer must still
// come back whole and alone, whether it is shorter or longer than the one before it and whether
// its length on the wire (compressed) is smaller than the text.
TEST(HttpBody, LargeAnswersInReusedBuffersComeBackWhole) {
  // Wine's WinHTTP decodes no compressed answers.
  const bool decodes = !test::running_under_wine();
  // Builds a JSON array of n strings, each 40 fill characters plus its index, then "end". For
  // example, n = 2 with 'a' gives ["aa…a0","aa…a1","end"], so a decoded size of n + 1.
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
  // The sizes go down (40000 → 3000), up (→ 60000), to a gzip answer whose wire length is far
  // below its text, then down again, so a reused buffer is both larger and smaller than the next
  // answer.
  const Case cases[] = {{40000, 'a', false},
                        {3000, 'b', false},
                        {60000, 'c', false},
                        {50000, 'd', true},
                        {2000, 'e', false}};
  HttpsServer server;
  for (const Case& c : cases) {
    if (c.gzip && !decodes) continue;
    SCOPED_TRACE(c.items);
    std::string text = list(c.items, c.fill);
    Reply reply{.body = text};
    // The whole Reply is replaced, so the gzip case keeps default values for every field other
    // than body and headers.
    if (c.gzip) reply = {.body = test::gzip(text), .headers = {{"Content-Encoding", "gzip"}}};
    server.reply("GET", "/api/v1/list", std::move(reply));
    auto decoded = run(server::fetch_json<std::vector<std::string>>(get("/api/v1/list")));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), static_cast<std::size_t>(c.items) + 1);
    // The first item carries this case's fill character and index 0, and the count must match
    // exactly. Bytes left over from an earlier, longer answer would break one of these checks.
    EXPECT_EQ(decoded->front(), std::string(40, c.fill) + "0");
    EXPECT_EQ(decoded->back(), "end");
  }
}

TEST(HttpBody, AnUnreadableBodyAfterTheHeadIsAJsonError) {
  if (test::running_under_wine()) GTEST_SKIP() << "wine's WinHTTP decodes no compressed answers";
  HttpsServer server;
  server.reply("GET", "/api/v1/bad",
               {.body = "this is not gzip", .headers = {{"Content-Encoding", "gzip"}}});
  server.reply("GET", "/api/v1/bad500",
               {.status = 500, .body = "nope", .headers = {{"Content-Encoding", "gzip"}}});
  // The head arrives fine but the gzip body cannot be decoded, so the failure is reported as a
  // json error, not a request error.
  auto body = fetch(get("/api/v1/bad"));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("fund list json: ")) << body.error();
  // With a 500 the status is reported instead of the broken body, so the status decides before
  // decoding is tried.
  EXPECT_EQ(error_of(fetch(get("/api/v1/bad500"))), "fund list HTTP 500 Internal Server Error");
}

TEST(HttpRequestShape, QueryKeepsItsOrderAndIsFormEncoded) {
  HttpsServer server;
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[]"});
  ServiceCall call = get("/api/v1/funds/full_index");
  // Form encoding, traced: space → +, / → %2F, é → its UTF-8 bytes %C3%A9, & → %26, = → %3D, + →
  // %2B, * kept, ~ → %7E. The two parameters arrive in the order given, not sorted.
  call.query = {{"sort_by", "Total score/é&x=1+*~"}, {"end", "2024-01-02"}};
  call.token = "tok en";
  ASSERT_TRUE(fetch(call));
  Received r = server.received().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/v1/funds/full_index");
  EXPECT_EQ(r.query, "sort_by=Total+score%2F%C3%A9%26x%3D1%2B*%7E&end=2024-01-02");
  // The token goes out after "Bearer " unchanged, including its space.
  EXPECT_EQ(r.header("Authorization"), "Bearer tok en");
  // With no body there is no Content-Type, and the client adds no User-Agent of its own.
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
  // `json_string_object` writes the keys in byte order (code, email, password) and escapes the
  // quote inside the password. The empty email still goes out.
  call.json_body =
      server::json_string_object({{"password", "p\"w"}, {"email", ""}, {"code", "12"}});
  ASSERT_TRUE(fetch(call));
  Received r = server.received().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"code":"12","email":"","password":"p\"w"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // No token is set, so no Authorization header is sent.
  EXPECT_FALSE(r.has_header("Authorization"));
}

TEST(HttpRequestShape, FundCodeStaysOnePathSegment) {
  struct Case {
    const char* code;
    const char* path;
  };
  // `path_segment` escapes /, ?, # and % so a code cannot add segments, a query or a fragment.
  // ".." becomes %2E%2E so it cannot climb a level.
  const Case cases[] = {
      {"000001", "/api/v1/funds/000001/history"},
      {"a/b?c#d", "/api/v1/funds/a%2Fb%3Fc%23d/history"},
      {"..", "/api/v1/funds/%2E%2E/history"},
      {"x y%", "/api/v1/funds/x%20y%25/history"},
  };
  HttpsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Received requests are cleared each case, so the size check counts only this case's request.
    server.clear_received();
    server.reply("GET", c.path, {.body = "[]"});
    EXPECT_TRUE(fetch(get("/api/v1/funds/" + server::path_segment(c.code) + "/history")));
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].path, c.path);
  }
}

TEST(HttpRequestShape, HeaderValuesThatCannotBeSentAreNeverSent) {
  HttpsServer server;
  const std::string breaks =
      "me request: invalid value for header Authorization: it holds CR, LF or NUL";
  const std::string too_long =
      "me request: invalid value for header Authorization: longer than 65536 bytes, too long to "
      "send";
  // CR, LF and NUL anywhere in the value, and any value past the length bound, are rejected with
  // the same texts.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nX-Evil: 1", breaks},
      {"a\nb", breaks},
      {"a\rb", breaks},
      {std::string("a\0b", 3), breaks},
      {std::string(1 << 20, 'a'), too_long},
      // "Bearer " and the token: one byte past the bound.
      {std::string(server::max_header_value - 6, 'a'), too_long},
  };
  for (const auto& [token, error] : cases) {
    ServiceCall call = get("/api/v1/users/me");
    call.word = "me";
    call.token = token;
    EXPECT_EQ(error_of(fetch(call)), error) << token.size();
  }
  // The values are checked before any connection is opened: nothing reaches the server, and it
  // never sees a connection.
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpFailure, UntrustedCertificateIsARequestError) {
  HttpsServer server;
  // An empty CA file leaves the test server's certificate unverifiable, so the TLS handshake fails
  // before any request is sent.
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
    // The block destroys the server before the request, so its origin names a port nothing answers
    // on. The check only requires some system text after the prefix.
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
  // Rejected in turn: a non-https scheme, an empty host, a path, a trailing slash, a query, user
  // info, a space in the host, a missing scheme, and a non-numeric port.
  for (const char* bad :
       {"http://127.0.0.1:1", "https://", "https://h/api", "https://h/", "https://h?x",
        "https://u@h", "https://h x", "127.0.0.1:8443", "https://h:84a3"}) {
    EXPECT_EQ(error_of(server::set_service_endpoint(bad, "")),
              std::string("invalid service origin ") + bad + ": expected https://host[:port]");
  }
  // A rejected origin leaves the stored endpoint as it was, and the original endpoint is restored
  // at the end.
  EXPECT_EQ(server::service_endpoint().origin, before.origin);
  ASSERT_TRUE(server::set_service_endpoint("https://fund.example:8443", "/tmp/ca.pem"));
  EXPECT_EQ(server::service_endpoint().origin, "https://fund.example:8443");
  EXPECT_EQ(server::service_endpoint().ca_file, "/tmp/ca.pem");
  ASSERT_TRUE(server::set_service_endpoint(before.origin, before.ca_file));
}

TEST(HttpBounds, AServerThatAcceptsAndStaysSilentFailsAfterTheConnectTimeout) {
  test::SilentServer silent;
  EndpointScope endpoint(silent.origin());
  // The silent server accepts TCP but never answers the TLS handshake, so only the 300 ms connect
  // timeout can end the request. `run_within` gives up after 20 s and then returns an empty
  // optional.
  LimitsScope limits({.connect_timeout = std::chrono::milliseconds(300)});
  auto body = run_within(server::fetch_body(get("/api/v1/x")), std::chrono::seconds(20));
  ASSERT_TRUE(body) << "no answer within 20 s";
  EXPECT_TRUE(error_of(*body).starts_with("fund list request: ")) << error_of(*body);
  EXPECT_GT(error_of(*body).size(), std::string("fund list request: ").size());
  // Exactly one accepted connection shows the client did not retry after the timeout.
  EXPECT_EQ(silent.accepted(), 1u);
}

TEST(HttpBounds, AnAnswerThatNeverComesFailsAfterTheStallTime) {
  HttpsServer server;
  Gate gate;
  // The handler blocks on the gate, so no answer is ever written while the 1 s stall timeout runs.
  server.handle([&](const Received&) {
    gate.wait();
    return Reply{.body = "[]"};
  });
  LimitsScope limits({.stall_timeout = std::chrono::seconds(1)});
  auto body = run_within(server::fetch_body(get("/api/v1/x")), std::chrono::seconds(20));
  // The gate is opened before the assertions, so the blocked handler is released even when an
  // ASSERT returns early.
  gate.open();
  ASSERT_TRUE(body) << "no answer within 20 s";
  EXPECT_TRUE(error_of(*body).starts_with("fund list request: ")) << error_of(*body);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(HttpBounds, AnAnswerDecodedPastTheCapFails) {
  HttpsServer server;
  // Wine's WinHTTP decodes no compressed answers: there the cap is seen on plain ones only.
  const bool decodes = !test::running_under_wine();
  if (decodes) {
    // 80 MiB of blanks in about 80 KB of gzip.
    server.reply("GET", "/api/v1/bomb",
                 {.body = test::gzip(std::string(80 << 20, ' ')),
                  .headers = {{"Content-Encoding", "gzip"}}});
    // About 80 KB on the wire decodes to 80 MiB, past the default cap, which the error names in
    // MiB. The cap counts decoded bytes, not wire bytes.
    EXPECT_EQ(error_of(fetch(get("/api/v1/bomb"))), "fund list json: answer larger than 64 MiB");
  }

  const std::string text = '"' + std::string(998, 'a') + '"';  // 1000 bytes
  server.reply("GET", "/api/v1/plain", {.body = text});
  server.reply("GET", "/api/v1/gz",
               {.body = test::gzip(text), .headers = {{"Content-Encoding", "gzip"}}});
  std::vector<const char*> paths = {"/api/v1/plain"};
  if (decodes) paths.push_back("/api/v1/gz");
  struct Case {
    std::size_t max_body;
    std::string error;  // empty: the body is answered
  };
  // A 1000-byte text fits a cap of exactly 1000; a cap of 999 rejects it even when the gzip wire
  // size is smaller. A cap under the MiB unit is named in bytes.
  const Case cases[] = {
      {1000, ""},
      {999, "fund list json: answer larger than 999 bytes"},
      {std::size_t{1} << 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_body);
    // These limits hold for this case only and end with the iteration, before the next cap is set.
    LimitsScope limits({.max_body = c.max_body});
    for (const char* path : paths) {
      Result<std::string> body = fetch(get(path));
      EXPECT_EQ(error_of(body), c.error) << path;
      if (c.error.empty()) {
        EXPECT_EQ(body.value_or(""), text) << path;
      }
    }
  }
  // Past the cap the status still decides when it is not a success.
  server.reply("GET", "/api/v1/plain500", {.status = 500, .body = text});
  {
    LimitsScope limits({.max_body = 999});
    // A 500 over the cap still reports the status, not the size error; the compressed bomb below
    // checks the same for decoded size.
    EXPECT_EQ(error_of(fetch(get("/api/v1/plain500"))), "fund list HTTP 500 Internal Server Error");
  }
  if (decodes) {
    server.reply("GET", "/api/v1/bomb500",
                 {.status = 500,
                  .body = test::gzip(std::string(80 << 20, ' ')),
                  .headers = {{"Content-Encoding", "gzip"}}});
    EXPECT_EQ(error_of(fetch(get("/api/v1/bomb500"))), "fund list HTTP 500 Internal Server Error");
  }
}

// A service that sends its head and then a byte every half second never ends an answer: the rate
// floor or the deadline does, and after the head that is a body that cannot be read.
TEST(HttpBounds, ADrippingAnswerEndsByTheRateFloorOrTheDeadline) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  test::DrippingServer dripping;
  EndpointScope endpoint(dripping.origin());
  struct Case {
    const char* name;
    server::HttpLimits limits;
    std::optional<milliseconds> deadline;  // from now, for the requests of the task
    std::string error;                     // its beginning
  };
  // Rate floor: under 1024 bytes in the 1 s window. Request bound: `service_timeout` of 1.5 s.
  // Task deadline: 1.5 s while `service_timeout` is 600 s. The texts after the prefix come from
  // libcurl, and all are json errors because the head has arrived.
  const Case cases[] = {
      {"rate floor",
       {.stall_timeout = seconds(1), .min_rate = 1024},
       std::nullopt,
       "fund list json: Operation too slow. Less than 1024 bytes/sec transferred the last 1 "
       "seconds"},
      {"request bound",
       {.stall_timeout = seconds(5), .min_rate = 1, .service_timeout = milliseconds(1500)},
       std::nullopt,
       "fund list json: Operation timed out after "},
      // The task's deadline comes first: its requests share it.
      {"task deadline",
       {.stall_timeout = seconds(5), .min_rate = 1, .service_timeout = seconds(600)},
       milliseconds(1500),
       "fund list json: Operation timed out after "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitsScope limits(c.limits);
    auto task = server::fetch_body(get("/api/v1/x"));
    if (c.deadline) {
      task =
          server::within_deadline(std::move(task), std::chrono::steady_clock::now() + *c.deadline);
    }
    auto body = run_within(std::move(task), seconds(20));
    ASSERT_TRUE(body) << "no answer within 20 s";
    EXPECT_TRUE(error_of(*body).starts_with(c.error)) << error_of(*body);
  }
  // One request per case: no case retried after its timeout.
  EXPECT_EQ(dripping.requests(), std::size(cases));

  // A task whose deadline has passed sends nothing more.
  auto late = server::within_deadline(server::fetch_body(get("/api/v1/x")),
                                      std::chrono::steady_clock::now());
  auto body = run_within(std::move(late), seconds(20));
  ASSERT_TRUE(body);
  EXPECT_EQ(error_of(*body),
            "fund list request: Operation timed out after 0 milliseconds with 0 bytes received");
  EXPECT_EQ(dripping.requests(), std::size(cases));
}

using Answer = Result<server::HttpResponse>;

// Cancels the rest as soon as one request fails or answers an error status.
struct FirstFailure {
  asio::cancellation_type_t operator()(const std::exception_ptr& error,
                                       const Answer& answer) const noexcept {
    // A thrown exception, a failed Result, or any status of 300 and up cancels every other
    // operation in the group. 2xx answers let the group wait for the rest.
    bool failed = error || !answer || answer->status >= 300;
    return failed ? asio::cancellation_type::all : asio::cancellation_type::none;
  }
};

// The outcome of each request, in the order given, once the group has ended.
asio::awaitable<std::vector<std::string>> run_group(std::vector<std::string> urls) {
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, server::http_request({}), asio::deferred));
  std::vector<Op> ops;
  for (auto& url : urls) {
    server::HttpRequest request;
    request.url = std::move(url);
    // The CA file is set on each request directly, not through the service endpoint, so
    // `http_request` is used here without the service call layer.
    request.ca_file = HttpsServer::ca_file();
    ops.push_back(asio::co_spawn(ex, server::http_request(std::move(request)), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  FirstFailure condition;
  // In the ranged form the errors and answers vectors are indexed like `ops`, so `out` follows the
  // URL order, not the completion order.
  auto [order, errors, answers] = co_await group.async_wait(condition, asio::use_awaitable);
  (void)order;
  std::vector<std::string> out;
  for (auto& answer : answers)
    out.push_back(answer ? std::to_string(answer->status) : answer.error());
  co_return out;
}

TEST(HttpCancel, AFailureInAGroupEndsTheOtherTransfers) {
  test::SilentServer silent;
  HttpsServer server(false);
  server.reply("GET", "/api/v1/fail", {.status = 500});
  // The two silent URLs never answer. Only the middle 500 can end the group, and it must cancel
  // both of them.
  std::vector<std::string> urls{silent.origin() + "/api/v1/a", server.origin() + "/api/v1/fail",
                                silent.origin() + "/api/v1/b"};
  auto outcomes = run_within(run_group(std::move(urls)), std::chrono::seconds(20));
  ASSERT_TRUE(outcomes) << "the group did not end within 20 s";
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"request cancelled", "500", "request cancelled"}));
  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine's WinHTTP keeps a TLS handshake in progress after its request closes";
  }
  // The cancelled transfers are gone, their connection closed.
  EXPECT_GE(silent.accepted(), 1u);
  // `wait_closed` waits until as many connections as were accepted have closed, showing the
  // cancelled transfers released their sockets.
  EXPECT_TRUE(silent.wait_closed(silent.accepted()));
}

// The server drops each connection on its second request, unanswered. libcurl resends such a
// request by itself only when it failed to read the answer after the whole request had gone out,
// and then on the next idle connection, giving up after five; without the client's own retry
// the last two cases always fail and the first two most of the time.
TEST(HttpRetry, ARequestOnAConnectionTheServerDroppedIsSentAgain) {
  using Drop = test::DroppingServer::Drop;
  struct Case {
    const char* name;
    Drop drop;
    int idle;          // connections waiting in the client's pool at the start
    std::size_t body;  // every other request sends a body this long
  };
  // Below a mebibyte, past which libcurl would wait for the server's "100 Continue" first.
  constexpr std::size_t large = 1'000'000;
  const Case cases[] = {
      {"one idle connection reset while a body is sent", Drop::reset, 1, large},
      {"one idle connection closed while a body is sent", Drop::close, 1, large},
      {"many idle connections reset", Drop::reset, 8, 0},
      {"many idle connections closed", Drop::close, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DroppingServer dropping(1, c.drop);
    EndpointScope endpoint(dropping.origin());
    // Answers are held until `c.idle` requests are in flight, so each opens its own connection and
    // the pool starts with exactly that many idle connections.
    dropping.hold_answers_until(c.idle);
    asio::io_context io;
    // Each slot starts as a failure, so a coroutine that never completes shows up as "not run".
    std::vector<Result<std::string>> first(c.idle, fail("not run"));
    for (int i = 0; i < c.idle; ++i) {
      asio::co_spawn(io, server::fetch_body(get("/api/v1/x")),
                     [&first, i](std::exception_ptr, Result<std::string> r) { first[i] = r; });
    }
    io.run();
    for (const auto& r : first)
      ASSERT_EQ(r.value_or(r.error()), "[]");
    ASSERT_EQ(dropping.accepted(), static_cast<std::size_t>(c.idle));
    constexpr int n = 4;
    // The four later requests reuse pooled connections the server drops. Even iterations of the
    // body cases POST a 1,000,002-byte JSON string (the 1,000,000 bytes plus two quotes).
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      ServiceCall call = get("/api/v1/x");
      if (c.body != 0 && i % 2 == 0) {
        call.method = "POST";
        call.json_body = '"' + std::string(c.body, 'b') + '"';
      }
      Result<std::string> body = fetch(std::move(call));
      EXPECT_EQ(body.value_or(body.error()), "[]");
    }
    // Every request is answered exactly once in total, and each idle connection was dropped at
    // least once, so the client resent each dropped request.
    EXPECT_EQ(dropping.answered(), static_cast<std::size_t>(c.idle + n));
    EXPECT_GE(dropping.dropped(), static_cast<std::size_t>(c.idle));
  }
}

// A drop on a connection just opened is reported, not resent: exactly one drop and no answer.
TEST(HttpRetry, AFailureOnAFreshConnectionIsNotSentAgain) {
  test::DroppingServer dropping(0);
  EndpointScope endpoint(dropping.origin());
  auto body = fetch(get("/api/v1/x"));
  EXPECT_TRUE(error_of(body).starts_with("fund list request: ")) << error_of(body);
  EXPECT_EQ(dropping.dropped(), 1u);
  EXPECT_EQ(dropping.answered(), 0u);
}

TEST(HttpConcurrency, ManyRequestsAreInFlightOnOneThread) {
  constexpr int n = 32;
  HttpsServer server;
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int most = 0;
  // Each handler counts itself in flight, then holds its answer until the peak reaches n or 10 s
  // pass. If requests went out one at a time, the peak would stay below n.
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
  // Results are indexed by i, so each answer can be matched to its own path; a mix-up between
  // concurrent requests would fail.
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
  // Completion order varies across threads, so both sides are sorted before comparing.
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
  // The 25 requests are awaited one after another in one coroutine, so each starts only after the
  // previous answer; a single connection count shows the connection was kept and reused.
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
