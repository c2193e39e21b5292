// Every request of the fund service client fails with its word's three texts, and succeeds on
// any 2xx status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "https_server.h"
#include "run_task.h"
#include "server/fund.h"
#include "server/http.h"
#include "server/user.h"

namespace nuvek {
namespace {

using test::HttpsServer;
using test::Reply;
using test::run_task;

// Drops the value and keeps only the error, so requests with different answer types fit one
// Status-returning function.
template <class T>
Status done(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return {};
}

// A request under test, run with a token (or a secret of its kind) chosen per scenario, so that
// the fund index cache never answers in place of the service.
struct Endpoint {
  // The start of each error text. The history and rank requests share "fund list" with the search.
  std::string word;
  std::string method;
  std::string path;
  // The body the service sends for a good answer. A scenario may append to it or send no body at
  // all.
  std::string ok_body;
  // Uses the secret as the token, or as the code and password. The two send-code requests ignore
  // it.
  std::function<Status(const std::string& secret)> run;
};

const std::string auth_body = R"({"token":"tk","token_type":"Bearer","expires_in_hours":24,"user":)"
                              R"({"id":1,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"}})";

std::vector<Endpoint> endpoints() {
  return {
      {"fund list", "POST", "/api/v1/funds/search",
       R"([{"code":"000001","name":"F","history":[{"date":"2024-01-02","nav":1.5}]}])",
       [](const std::string& s) { return done(run_task(server::search_fund(s, {"000001"}))); }},
      {"fund index all", "GET", "/api/v1/funds/full_index",
       R"([{"code":"000001","name":"F","total_score":0.5,"total_score_rank":1,)"
       R"("profitable_months":3,"catch_up_score":0.1,"drawdown_score":0.2,"ath_score":null}])",
       [](const std::string& s) {
         return done(run_task(server::get_fund_index(s, "total_score", "2024-01-02")));
       }},
      {"fund list", "GET", "/api/v1/funds/000001/history",
       R"([{"trade_date":"2024-01-02","nav":1.5}])",
       [](const std::string& s) {
         return done(run_task(server::fund::get_fund_history(s, "000001", "1y", "2024-01-02")));
       }},
      {"fund list", "GET", "/api/v1/funds/000001/rank", R"([{"month_end":"2024-01-31","rank":3}])",
       [](const std::string& s) {
         return done(run_task(server::get_fund_rank(s, "000001", "1y", "2024-01-02")));
       }},
      {"login", "POST", "/api/v1/auth/login", auth_body,
       [](const std::string& s) { return done(run_task(server::user_login("a@b.c", s))); }},
      {"register", "POST", "/api/v1/auth/register", auth_body,
       [](const std::string& s) { return done(run_task(server::user_register("a@b.c", s, s))); }},
      {"register send code", "POST", "/api/v1/auth/register/send-code", R"({"sent":true})",
       [](const std::string&) { return done(run_task(server::user_register_send_code("a@b.c"))); }},
      {"password reset send code", "POST", "/api/v1/auth/password-reset/send-code", "null",
       [](const std::string&) {
         return done(run_task(server::user_password_reset_send_code("a@b.c")));
       }},
      {"password reset complete", "POST", "/api/v1/auth/password-reset", auth_body,
       [](const std::string& s) {
         return done(run_task(server::user_password_reset_complete("a@b.c", s, s)));
       }},
      {"me", "GET", "/api/v1/users/me", R"({"id":1,"email":"a@b.c","created_at":"x"})",
       [](const std::string& s) { return done(run_task(server::user_me(s))); }},
  };
}

// One combination of status and body, applied in turn to every endpoint.
struct Scenario {
  const char* name;
  int status;
  bool body;          // send the endpoint's good body
  const char* extra;  // appended to the body
  // The expected outcome: "" for success, else the text after the word.
  const char* error;
  bool prefix_only;  // `error` is only the start of the text
};

// 299 shows that the whole 2xx range succeeds, and 300 shows that success ends there. 204 sends an
// empty body, which fails to parse even for the send-code request whose good body is null. The
// trailing case's column depends on the body's length, hence prefix_only.
const Scenario scenarios[] = {
    {"299", 299, true, "", "", false},
    {"300", 300, true, "", " HTTP 300 Multiple Choices", false},
    {"401", 401, true, "", " HTTP 401 Unauthorized", false},
    {"500", 500, true, "", " HTTP 500 Internal Server Error", false},
    {"204", 204, false, "", " json: EOF while parsing a value at line 1 column 0", false},
    {"trailing", 200, true, " x", " json: trailing characters at line 1 column ", true},
};

TEST(RequestTexts, EveryWordHasItsStatusAndJsonTexts) {
  HttpsServer server;
  int n = 0;
  for (const Endpoint& e : endpoints()) {
    for (const Scenario& s : scenarios) {
      SCOPED_TRACE(e.path + " " + s.name);
      // When body is false, the scenario sends an empty body whatever its status.
      std::string body = s.body ? e.ok_body + s.extra : "";
      server.reply(e.method, e.path, {.status = s.status, .body = body});
      // n keeps counting across all endpoints and scenarios, so no secret repeats and a leaked
      // secret points back to the call that leaked it.
      std::string secret = "secret-" + std::to_string(++n);
      Status result = e.run(secret);
      if (*s.error == '\0') {
        EXPECT_TRUE(result) << result.error();
        continue;
      }
      ASSERT_FALSE(result);
      // The expected text is the endpoint's word followed directly by the scenario's text.
      std::string expected = e.word + s.error;
      if (s.prefix_only) {
        EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
      } else {
        EXPECT_EQ(result.error(), expected);
      }
      // Neither the token nor the password may appear in the error text.
      EXPECT_EQ(result.error().find(secret), std::string::npos) << result.error();
    }
  }
  // Every scenario reached the service.
  EXPECT_EQ(server.received().size(), endpoints().size() * std::size(scenarios));
}

TEST(RequestTexts, NoConnectionIsTheRequestText) {
  // The origin of a server that has already stopped, so a connection to it is refused.
  std::string refused_origin;
  {
    HttpsServer gone(false);
    refused_origin = gone.origin();
  }
  HttpsServer server;
  struct Case {
    const char* name;
    std::string origin;
    std::string ca_file;
    const char* detail;  // part of the client's description
  };
  // An empty CA file leaves the test server's certificate untrusted. The refused case has no
  // required detail, and an empty string is found in any text.
  const Case cases[] = {
      {"untrusted certificate", server.origin(), "", "certificate"},
      {"refused connection", refused_origin, HttpsServer::ca_file(), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The endpoint is set for the whole client and applies to every request that follows.
    ASSERT_TRUE(server::set_service_endpoint(c.origin, c.ca_file));
    for (const Endpoint& e : endpoints()) {
      SCOPED_TRACE(e.path + " " + c.name);
      std::string secret = "secret-none-" + std::to_string(++n);
      Status result = e.run(secret);
      ASSERT_FALSE(result);
      // Without a connection, each error is the word, then " request: ", then the client's own
      // description.
      std::string prefix = e.word + " request: ";
      EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
      EXPECT_GT(result.error().size(), prefix.size());
      EXPECT_NE(result.error().find(c.detail), std::string::npos) << result.error();
      EXPECT_EQ(result.error().find(secret), std::string::npos) << result.error();
    }
  }
  // Points the client back at a reachable server with its CA, so this test's setting does not
  // outlast it.
  ASSERT_TRUE(server::set_service_endpoint(server.origin(), HttpsServer::ca_file()));
  // Neither case got as far as a request the server recorded.
  EXPECT_TRUE(server.received().empty());
}

TEST(RequestTexts, LineBreaksInTheTokenOrTheAddressSendNothing) {
  HttpsServer server;
  // A CRLF followed by a header line, a lone LF, a lone CR and an embedded NUL. The NUL case needs
  // the length argument, because the literal would otherwise end at the NUL.
  const std::string bad[] = {"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
  const char* header = "invalid value for header Authorization: it holds CR, LF or NUL";
  const char* address = "invalid e-mail address: it holds CR, LF or NUL";
  for (const std::string& text : bad) {
    // Each failure reads as the request's word, then " request: ", then the reason, in the same
    // form as the no-connection errors.
    auto expect = [&](Status result, const std::string& word, const char* why) {
      ASSERT_FALSE(result) << word;
      EXPECT_EQ(result.error(), word + " request: " + why);
    };
    // Requests that carry a token reject the text as an Authorization header value.
    expect(done(run_task(server::search_fund(text, {"1"}))), "fund list", header);
    expect(done(run_task(server::get_fund_index(text, "total_score", "2024-01-02"))),
           "fund index all", header);
    expect(done(run_task(server::fund::get_fund_history(text, "1", "1y", "2024-01-02"))),
           "fund list", header);
    expect(done(run_task(server::get_fund_rank(text, "1", "1y", "2024-01-02"))), "fund list",
           header);
    expect(done(run_task(server::user_me(text))), "me", header);
    // Account requests take the text as the e-mail address and reject it there.
    expect(done(run_task(server::user_login(text, "p"))), "login", address);
    expect(done(run_task(server::user_register(text, "c", "p"))), "register", address);
    expect(done(run_task(server::user_register_send_code(text))), "register send code", address);
    expect(done(run_task(server::user_password_reset_send_code(text))), "password reset send code",
           address);
    expect(done(run_task(server::user_password_reset_complete(text, "c", "p"))),
           "password reset complete", address);
  }
  // The text is rejected before any connection, so neither a request nor a connection reached the
  // server.
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace nuvek
