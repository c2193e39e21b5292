/*
 * Checks the readers and writers for the account records. Each reader takes either a JSON object,
 * with keys in any order and unknown keys skipped, or an array holding the fields in declaration
 * order. A nested record may use either form independently of its parent. Writers always emit the
 * object form in field order. Failures come back as text naming the record or value type that was
 * expected, followed by a line and column.
 */
#include "model/account.h"

#include <gtest/gtest.h>

namespace nuvek::model {
namespace {

constexpr std::string_view user =
    R"({"id":12,"email":"a@b.c","created_at":"2024-01-02T03:04:05Z"})";

// Gives an empty string when the body reads and the reader's error text otherwise, so a case can
// compare errors directly.
std::string auth_error(std::string_view body) {
  auto r = read_auth_response(body);
  return r ? std::string() : r.error();
}

TEST(AccountRecords, AuthResponseReadsBothFormsInAnyKeyOrderAndWritesFieldOrder) {
  const AuthResponse want{"tok", "Bearer", 24, {12, "a@b.c", "2024-01-02T03:04:05Z"}};
  for (
      std::string body : {
          // The second body reverses the key order and adds a "message" key whose nested object
          // and array must be skipped whole.
          std::string(R"({"token":"tok","token_type":"Bearer","expires_in_hours":24,"user":)") +
              std::string(user) + "}",
          std::string(R"({"user":)") + std::string(user) +
              R"(,"message":{"nested":[1,2]},"expires_in_hours":24,"token_type":"Bearer","token":"tok"})",
          std::string(R"(["tok","Bearer",24,)") + std::string(user) + "]",
          std::string(R"( ["tok","Bearer",24,[12,"a@b.c","2024-01-02T03:04:05Z"]] )"),
      }) {
    auto r = read_auth_response(body);
    ASSERT_TRUE(r) << body << ": " << r.error();
    EXPECT_EQ(*r, want) << body;
    // Whatever form the body used, writing gives the object form with keys in field order.
    EXPECT_EQ(write_auth_response_json(*r),
              R"({"token":"tok","token_type":"Bearer","expires_in_hours":24,"user":)" +
                  std::string(user) + "}");
  }
}

TEST(AccountRecords, ReadErrorsNameTheRecordAndTheKey) {
  // Columns count from 1 and point where the problem became known. In the first body, column 39 is
  // the closing brace. For the duplicate, column 21 is the colon after the second "token". A fifth
  // array element is reported as trailing characters at that element, column 24, not as a wrong
  // length. 2e1 is shown as `20.0` at column 12, the last character of the number.
  struct Case {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {R"({"token_type":"t","expires_in_hours":1})", "missing field `token` at line 1 column 39"},
      {R"({"token":"t","token_type":"t","expires_in_hours":1})",
       "missing field `user` at line 1 column 51"},
      {R"({"token":"a","token":"a"})", "duplicate field `token` at line 1 column 21"},
      {R"({"token":"t","token_type":"t","expires_in_hours":1,"user":null})",
       "invalid type: null, expected struct UserPublic at line 1 column 62"},
      {R"(["t","t",1])",
       "invalid length 3, expected struct AuthResponse with 4 elements at line 1 column 11"},
      {R"(["t","t",1,[1,"e","c"],5])", "trailing characters at line 1 column 24"},
      {R"("t")", "invalid type: string \"t\", expected struct AuthResponse at line 1 column 3"},
      {R"(["t","t",24.0,[1,"e","c"]])",
       "invalid type: floating point `24.0`, expected i64 at line 1 column 13"},
      {R"(["t","t",2e1,[1,"e","c"]])",
       "invalid type: floating point `20.0`, expected i64 at line 1 column 12"},
      {R"(["t","t",1,[12.0,"e","c"]])",
       "invalid type: floating point `12.0`, expected i64 at line 1 column 16"},
      {R"(["t","t",1,["12","e","c"]])",
       "invalid type: string \"12\", expected i64 at line 1 column 16"},
      {R"(["t","t",1,[9223372036854775808,"e","c"]])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31"},
      {R"(["t","t",1,[1,"e",null]])", "invalid type: null, expected a string at line 1 column 22"},
      {R"(["t","t",1,[1,"e","c"]] x)", "trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth_error(c.body), c.error) << c.body;
}

// Each reader puts its own record name into length and type errors, so a message shows which
// record failed.
TEST(AccountRecords, TheOtherRecordsCarryTheirOwnNames) {
  auto reset = read_password_reset_complete_response(R"(["t","t",1])");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(),
            "invalid length 3, expected struct PasswordResetCompleteResponse with 4 elements at "
            "line 1 column 11");
  auto me = read_user_me("true");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), "invalid type: boolean `true`, expected struct UserMe at line 1 column 4");
  auto pub = read_user_public("[1]");
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error(),
            "invalid length 1, expected struct UserPublic with 3 elements at line 1 column 3");
}

TEST(AccountRecords, ValuesPassUnchangedAndIntegersKeepTheirSign) {
  // The unknown key x is skipped, the empty created_at is kept as it is, and the non-ASCII email
  // passes through unescaped on write.
  auto me = read_user_me(R"({"created_at":"","email":"用户@例子.中国","id":-5,"x":1})");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(*me, (UserMe{-5, "用户@例子.中国", ""}));
  EXPECT_EQ(write_user_me_json(*me), R"({"id":-5,"email":"用户@例子.中国","created_at":""})");

  auto extremes = read_user_me(R"([-9223372036854775808,"a\"b\u00e9\n","\u0001"])");
  ASSERT_TRUE(extremes) << extremes.error();
  EXPECT_EQ(extremes->id, INT64_MIN);
  EXPECT_EQ(
      write_user_me_json(*extremes),
      "{\"id\":-9223372036854775808,\"email\":\"a\\\"b\xC3\xA9\\n\",\"created_at\":\"\\u0001\"}");

  // A negative hour count and an INT64_MAX id must survive write and read unchanged.
  PasswordResetCompleteResponse reset{"t", "Bearer", -1, {9223372036854775807, "e", "c"}};
  EXPECT_EQ(write_password_reset_complete_response_json(reset),
            R"({"token":"t","token_type":"Bearer","expires_in_hours":-1,"user":)"
            R"({"id":9223372036854775807,"email":"e","created_at":"c"}})");
  auto back =
      read_password_reset_complete_response(write_password_reset_complete_response_json(reset));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, reset);

  // write_user_field adds the "user" key and its object into an object the caller has already
  // opened, so begin_object and end_object must wrap the call.
  json::Writer w;
  w.begin_object();
  write_user_field(w, reset.user);
  w.end_object();
  EXPECT_EQ(w.str(), R"({"user":{"id":9223372036854775807,"email":"e","created_at":"c"}})");
}

}  // namespace
}  // namespace nuvek::model
