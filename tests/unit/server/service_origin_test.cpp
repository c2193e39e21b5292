// The one check of the fund service's origin, used by the client's endpoint and the updater's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>

#include "server/http.h"

namespace nuvek {
namespace {

// Each origin yields its authority, the host with any port, or is refused with one exact message.
// The scheme must be lowercase https; a path, query, fragment, user part, empty host or port,
// non-digit port, unclosed bracket, whitespace or control byte refuses it.
TEST(ServiceOrigin, IsHttpsWithAHostAndAtMostAPort) {
  struct Case {
    std::string_view origin;
    std::string_view authority;  // empty: the origin is refused
  };
  const Case cases[] = {
      {"https://funds.example.com", "funds.example.com"},
      {"https://funds.example.com:9443", "funds.example.com:9443"},
      {"https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://[::1]:8443", "[::1]:8443"},
      {"https://[::1]", "[::1]"},
      {"http://funds.example.com", ""},
      {"HTTPS://funds.example.com", ""},
      {"127.0.0.1:8443", ""},
      {"https://", ""},
      {"https://:8443", ""},
      {"https://host:", ""},
      {"https://host:84a3", ""},
      {"https://host/", ""},
      {"https://host/path", ""},
      {"https://host?x", ""},
      {"https://host#x", ""},
      {"https://user@host", ""},
      {"https://ho\\st", ""},
      {"https://[::1", ""},
      {"https://[::1]x", ""},
      {"https://ho st", ""},
      {"https://ho\tst", ""},
      {"https://ho\x7fst", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto authority = server::service_origin_authority(c.origin);
    if (c.authority.empty()) {
      ASSERT_FALSE(authority);
      EXPECT_EQ(authority.error(),
                fmt::format("invalid service origin {}: expected https://host[:port]", c.origin));
      // The endpoint setter refuses the same origins, so this test never changes the process-wide
      // endpoint.
      EXPECT_FALSE(server::set_service_endpoint(std::string(c.origin), ""));
    } else {
      ASSERT_TRUE(authority) << authority.error();
      EXPECT_EQ(*authority, c.authority);
    }
  }
}

}  // namespace
}  // namespace nuvek
