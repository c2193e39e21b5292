// The six account commands through dispatch_command, against a local HTTPS service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_recorder.h"
#include "https_server.h"
#include "log_capture.h"

namespace nuvek {
namespace {

using test::CommandRun;
using test::HttpsServer;
using test::Received;
using test::Reply;
using test::run_command;

// Used both as a service reply and as the expected payload; the key order here is the order in
// which the record is answered.
const std::string auth_answer =
    R"({"token":"tok-1","token_type":"Bearer","expires_in_hours":72,)"
    R"("user":{"id":7,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"}})";

TEST(AccountCommands, SendTheirBodiesWithSortedKeysAndAnswerTheRecords) {
  HttpsServer server;
  // Written with spaces, keys out of order and an extra key: the answer is the record.
  const std::string spaced =
      R"( { "user" : {"created_at":"2024-01-01T00:00:00Z","email":"a@b.c","id":7}, "extra":1,)"
      R"( "expires_in_hours" : 72, "token_type":"Bearer", "token" : "tok-1" } )";
  struct Case {
    const char* command;
    const char* args;
    const char* path;
    const char* body;  // as sent
    std::string answer;
    std::string result;
  };
  // In the send-code answers the keys are re-sorted at every depth, the duplicate "z" keeps its
  // last value 0, 1e2 comes back as 100.0 while 1.0, 2 and -3 keep their form, and a bare string
  // or null is passed through.
  const Case cases[] = {
      {"user_login", R"({"password":"pw","email":"a@b.c"})", "/api/v1/auth/login",
       R"({"email":"a@b.c","password":"pw"})", spaced, auth_answer},
      {"user_login", R"({"email":"","password":""})", "/api/v1/auth/login",
       R"({"email":"","password":""})", auth_answer, auth_answer},
      {"user_register", R"({"email":"a@b.c","password":"pw","code":"123456"})",
       "/api/v1/auth/register", R"({"code":"123456","email":"a@b.c","password":"pw"})", auth_answer,
       auth_answer},
      {"user_password_reset_complete", R"({"email":" a@b.c ","code":"c\"1","password":"p\\w"})",
       "/api/v1/auth/password-reset", R"({"code":"c\"1","email":" a@b.c ","password":"p\\w"})",
       auth_answer, auth_answer},
      {"user_register_send_code", R"({"email":"a@b.c"})", "/api/v1/auth/register/send-code",
       R"({"email":"a@b.c"})", R"( { "z" : [1.0, 2, -3, 1e2], "a" : {"y":null,"b":"x"}, "z":0 } )",
       R"({"a":{"b":"x","y":null},"z":0})"},
      {"user_password_reset_send_code", R"({"email":"a@b.c"})",
       "/api/v1/auth/password-reset/send-code", R"({"email":"a@b.c"})",
       R"({"message":"sent","n":[1.0,2,-3,1e2]})", R"({"message":"sent","n":[1.0,2,-3,100.0]})"},
      {"user_register_send_code", R"({"email":"a@b.c"})", "/api/v1/auth/register/send-code",
       R"({"email":"a@b.c"})", R"( "queued" )", R"("queued")"},
      {"user_password_reset_send_code", R"({"email":"a@b.c"})",
       "/api/v1/auth/password-reset/send-code", R"({"email":"a@b.c"})", "null", "null"},
  };
  // Clearing before each case means the single-request check counts only this case's request;
  // status 201 counts as success.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    server.clear_received();
    server.reply("POST", c.path, {.status = 201, .body = c.answer});
    CommandRun run = run_command(c.command, c.args);
    ASSERT_TRUE(run.routed && run.answered);
    EXPECT_TRUE(run.ok) << run.payload;
    EXPECT_EQ(run.payload, c.result);
    ASSERT_EQ(server.received().size(), 1u);
    const Received r = server.received()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Account posts never carry an Authorization header.
    EXPECT_FALSE(r.has_header("Authorization"));
  }
}

TEST(AccountCommands, CurrentUserSendsOnlyTheBearerToken) {
  HttpsServer server;
  server.reply("GET", "/api/v1/users/me",
               {.body = R"({"created_at":"2024-01-01T00:00:00Z","id":7,"email":"a@b.c"})"});
  // The empty token checks that the header is still sent.
  for (const char* token : {"tok-1", ""}) {
    server.clear_received();
    CommandRun run = run_command("user_me", std::string(R"({"token":")") + token + R"("})");
    ASSERT_TRUE(run.answered);
    EXPECT_TRUE(run.ok) << run.payload;
    // The reply's key order differs from this one, so the payload is re-encoded as a record, not
    // passed through.
    EXPECT_EQ(run.payload, R"({"id":7,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"})");
    ASSERT_EQ(server.received().size(), 1u);
    const Received r = server.received()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has_header("Content-Type"));
    // The server drops the blank at the end of "Bearer " like any trailing white space.
    EXPECT_TRUE(r.has_header("Authorization"));
    // With an empty token the service sees exactly "Bearer".
    EXPECT_EQ(r.header("Authorization"), *token ? std::string("Bearer ") + token : "Bearer");
  }
}

// HTTP failures must match exactly ("<word> HTTP <code> <reason>"), decode failures only by their
// "<word> json: " prefix. The payload must never contain "SECRET", though the args and one reply
// body do.
TEST(AccountCommands, FailuresAreTheirWordsTextsAndQuoteNoSecret) {
  HttpsServer server;
  // Capturing at trace level lets any log line at all show up in the check at the end.
  test::LogCapture log("trace");
  struct Case {
    const char* command;
    const char* path;
    Reply reply;
    const char* error;
    bool prefix_only;
  };
  const std::string login_args = R"({"email":"a@b.c","password":"pw-SECRET","code":"code-SECRET"})";
  const Case cases[] = {
      {"user_login",
       "/api/v1/auth/login",
       {.status = 401, .body = R"({"error":"pw-SECRET"})"},
       "login HTTP 401 Unauthorized",
       false},
      {"user_login",
       "/api/v1/auth/login",
       {.body = R"({"token_type":"Bearer","expires_in_hours":1,"user":{"id":1,"email":"e",)"
                R"("created_at":"x"}})"},
       "login json: missing field `token` at line 1 column ",
       true},
      {"user_login", "/api/v1/auth/login", {.status = 304}, "login HTTP 304 Not Modified", false},
      {"user_register", "/api/v1/auth/register", {.status = 204}, "register json: ", true},
      {"user_register_send_code",
       "/api/v1/auth/register/send-code",
       {.body = "sent", .content_type = "text/plain"},
       "register send code json: ",
       true},
      {"user_password_reset_send_code",
       "/api/v1/auth/password-reset/send-code",
       {.status = 200, .body = ""},
       "password reset send code json: ",
       true},
      {"user_password_reset_complete",
       "/api/v1/auth/password-reset",
       {.status = 500},
       "password reset complete HTTP 500 Internal Server Error",
       false},
      {"user_me", "/api/v1/users/me", {.status = 401}, "me HTTP 401 Unauthorized", false},
      {"user_me", "/api/v1/users/me", {.body = "[]"}, "me json: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // user_me is the only GET; every other command is a POST.
    server.reply(std::string(c.command) == "user_me" ? "GET" : "POST", c.path, c.reply);
    std::string args =
        std::string(c.command) == "user_me" ? R"({"token":"tok-SECRET"})" : login_args;
    CommandRun run = run_command(c.command, args);
    ASSERT_TRUE(run.answered);
    EXPECT_FALSE(run.ok);
    if (c.prefix_only) {
      EXPECT_TRUE(run.payload.starts_with(c.error)) << run.payload;
    } else {
      EXPECT_EQ(run.payload, c.error);
    }
    EXPECT_EQ(run.payload.find("SECRET"), std::string::npos) << run.payload;
  }
  // Account commands log nothing, neither on success nor on failure.
  server.reply("POST", "/api/v1/auth/login", {.body = auth_answer});
  EXPECT_TRUE(run_command("user_login", login_args).ok);
  // The empty check covers all the failures above and the one success; the streamed front() is
  // read only when the check fails, that is, when lines exist.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Bad argument types, missing keys and values holding CR, LF or NUL must all be refused before any
// connection is opened.
TEST(AccountCommands, ArgumentErrorsAndUnsendableValuesReachNoService) {
  HttpsServer server;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Argument errors name the key and the command; a value holding CR, LF or NUL is refused while
  // the request is built, under "<word> request: ".
  const Case cases[] = {
      {"user_me", R"({"token":5})",
       "invalid args `token` for command `user_me`: invalid type: integer `5`, expected a string"},
      {"user_me", "{}",
       "invalid args `token` for command `user_me`: command user_me missing required key token"},
      {"user_register", R"({"email":"a","password":"p"})",
       "invalid args `code` for command `user_register`: command user_register missing required "
       "key code"},
      {"user_login", R"({"email":null,"password":"p"})",
       "invalid args `email` for command `user_login`: invalid type: null, expected a string"},
      {"user_me", R"({"token":"tok\r\nX-Evil: 1"})",
       "me request: invalid value for header Authorization: it holds CR, LF or NUL"},
      {"user_login", R"({"email":"a@b.c\r\nBcc: x@y.z","password":"p"})",
       "login request: invalid e-mail address: it holds CR, LF or NUL"},
      {"user_register_send_code", R"({"email":"a@b.c\u0000"})",
       "register send code request: invalid e-mail address: it holds CR, LF or NUL"},
      {"user_password_reset_complete", R"({"email":"a\nb","code":"c","password":"p"})",
       "password reset complete request: invalid e-mail address: it holds CR, LF or NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = run_command(c.command, c.args);
    ASSERT_TRUE(run.answered);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.payload, c.error);
  }
  // Checked once after every case, so no case may have reached the service.
  EXPECT_TRUE(server.received().empty());
  // A zero connection count shows that not even a connection was opened, not just that no request
  // was sent.
  EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace nuvek
