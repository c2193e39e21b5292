// The texts and encodings of the service request pattern.
#include <gtest/gtest.h>

#include <chrono>

#include "server/http.h"
#include "server/request.h"

namespace nuvek {
namespace {

using namespace std::chrono_literals;

TEST(RequestTexts, StatusCarriesItsStandardReasonPhrase) {
  // Known codes get their standard phrase, 418 included; a code with no phrase, such as 299, gets
  // "<unknown status code>".
  EXPECT_EQ(server::http_error("fund list", 401), "fund list HTTP 401 Unauthorized");
  EXPECT_EQ(server::http_error("me", 418), "me HTTP 418 I'm a teapot");
  EXPECT_EQ(server::http_error("login", 299), "login HTTP 299 <unknown status code>");
  EXPECT_EQ(server::request_error("register", "boom"), "register request: boom");
  EXPECT_EQ(server::json_error("fund index all", "x at line 1 column 2"),
            "fund index all json: x at line 1 column 2");
}

TEST(RequestEncoding, FormValuesAndPathSegments) {
  // `form_encode` keeps letters, digits and * - . _, turns space into +, and escapes ~ as %7E; é
  // becomes its UTF-8 bytes %C3%A9.
  EXPECT_EQ(server::form_encode("aZ09*-._ ~/?&=+%é"), "aZ09*-._+%7E%2F%3F%26%3D%2B%25%C3%A9");
  EXPECT_EQ(server::form_encode(""), "");
  // `path_segment` keeps ~ and escapes space as %20. Only the whole segments "." and ".." are
  // escaped as %2E; "..." and "a.." pass unchanged.
  EXPECT_EQ(server::path_segment("aZ09-._~ /?#%é"), "aZ09-._~%20%2F%3F%23%25%C3%A9");
  EXPECT_EQ(server::path_segment("."), "%2E");
  EXPECT_EQ(server::path_segment("..."), "...");
  EXPECT_EQ(server::path_segment("a.."), "a..");
}

TEST(RequestEncoding, UrlJoinsOriginPathAndQueryInOrder) {
  server::ServiceCall call;
  call.path = "/api/v1/funds/1/rank";
  EXPECT_EQ(server::service_url("https://h:1", call), "https://h:1/api/v1/funds/1/rank");
  // The query is added only when present, joined with & in the order given.
  call.query = {{"period", "1y"}, {"end", "2024-01-02"}};
  EXPECT_EQ(server::service_url("https://h:1", call),
            "https://h:1/api/v1/funds/1/rank?period=1y&end=2024-01-02");
}

TEST(RequestEncoding, JsonObjectKeysInByteOrder) {
  EXPECT_EQ(server::json_string_object({}), "{}");
  EXPECT_EQ(server::json_string_object({{"password", "p"}, {"email", "e"}, {"code", "c"}}),
            R"({"code":"c","email":"e","password":"p"})");
  // Keys are ordered by byte value, so "B" (0x42) comes before "b" (0x62). Newline, quote and
  // backslash are escaped, while é is written as raw UTF-8.
  EXPECT_EQ(server::json_string_object({{"b", "\n\"\\"}, {"B", "é"}}), R"({"B":"é","b":"\n\"\\"})");
}

TEST(RequestTiming, ElapsedPicksTheLargestUnitAndDropsTrailingZeros) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* text;
  };
  // The unit is the largest one the value reaches, and trailing fraction zeros are dropped. For
  // example, 245037100 ns is 245.0371 ms. Seconds are the top unit, so 3723 s stays "3723s".
  const Case cases[] = {
      {1500ms, "1.5s"},
      {2s, "2s"},
      {245037100ns, "245.0371ms"},
      {830ns, "830ns"},
      {0ns, "0ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1001ns, "1.001µs"},
      {1000000001ns, "1.000000001s"},
      {999999999ns, "999.999999ms"},
      {3723s, "3723s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::format_elapsed(c.elapsed), c.text) << c.elapsed.count();
  }
}

}  // namespace
}  // namespace nuvek
