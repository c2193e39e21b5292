/*
 * Checks the shell's URL rules with tables of cases. app_url turns a window path into an absolute
 * address on a given page origin, or refuses any address with another scheme or host.
 * navigation_policy chooses between loading in place, opening externally and blocking. valid_label
 * screens window labels. The origin is a parameter of both URL functions, so the last navigation
 * test swaps in a development origin to show the rules follow whatever origin the page has.
 */
#include "shell/url_policy.h"

#include <gtest/gtest.h>

#include <string_view>

namespace nuvek::shell {
namespace {

constexpr std::string_view kApp = "nuvek://localhost";

TEST(AppUrl, MakesPathsAbsoluteOnTheAppOriginAndRefusesOtherSchemes) {
  struct Case {
    // An empty error marks a case that must succeed with the expected address; a non-empty one
    // gives the exact message the refusal must carry.
    std::string_view url, expected, error = {};
  };
  // Empty, "index.html" and "/index.html" all collapse to the origin root with a trailing slash;
  // "//x" stays on the app origin instead of naming a host, and a colon after a slash ("a/b:c") is
  // still read as a path, not a scheme.
  const Case cases[] = {
      {"nuvek://localhost/simulation/operate?project=1",
       "nuvek://localhost/simulation/operate?project=1"},
      {"nuvek://localhost", "nuvek://localhost"},
      {"/simulation/holdings", "nuvek://localhost/simulation/holdings"},
      {"simulation/holdings", "nuvek://localhost/simulation/holdings"},
      {"//x", "nuvek://localhost/x"},
      {"index.html", "nuvek://localhost/"},
      {"/index.html", "nuvek://localhost/"},
      {"", "nuvek://localhost/"},
      {"a/b:c", "nuvek://localhost/a/b:c"},
      {"https://example.invalid/", "",
       "window url is not a path of the app: https://example.invalid/"},
      {"javascript:alert(1)", "", "window url is not a path of the app: javascript:alert(1)"},
      {"nuvek://localhostile/", "", "window url is not a path of the app: nuvek://localhostile/"},
      {"file:///etc/passwd", "", "window url is not a path of the app: file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    auto url = app_url(c.url, kApp);
    if (c.error.empty()) {
      // ASSERT ends this case before the value is dereferenced, and streams the error to show why
      // it failed.
      ASSERT_TRUE(url) << c.url << ": " << url.error();
      EXPECT_EQ(*url, c.expected) << c.url;
    } else {
      ASSERT_FALSE(url) << c.url;
      EXPECT_EQ(url.error(), c.error);
    }
  }
}

TEST(NavigationPolicy, KeepsTheAppOpensAskedForOutsideAddressesAndBlocksTheRest) {
  using enum Navigation;
  // new_window and elsewhere are the two flags passed after the origin; the table shows how each
  // combination changes the outcome for the same address.
  struct Case {
    std::string_view uri;
    bool new_window, elsewhere;
    Navigation expected;
  };
  // App addresses, about:blank, about:srcdoc and blobs with a path under the app origin load
  // unless a new window is asked for; an app address with elsewhere set still loads. Web, mailto
  // and tel addresses open externally only when one of the flags is set; file, javascript and data
  // are blocked under every flag.
  const Case cases[] = {
      {"nuvek://localhost/", false, false, load},
      {"nuvek://localhost", false, false, load},
      {"nuvek://localhost/simulation/operate?project=1", false, true, load},
      {"about:blank", false, false, load},
      {"about:srcdoc", false, false, load},
      {"blob:nuvek://localhost/3f2a", false, false, load},
      // The app makes its windows itself, never from a link.
      {"nuvek://localhost/x", true, false, block},
      {"about:blank", true, false, block},
      {"nuvek://localhostile/", false, false, block},
      {"blob:nuvek://localhost", false, false, block},
      {"blob:https://example.invalid/3f2a", false, false, block},
      // Outside addresses go to the system only when asked for another place.
      {"https://example.invalid/", false, false, block},
      {"https://example.invalid/", true, false, open_externally},
      {"https://example.invalid/", false, true, open_externally},
      {"mailto:someone@example.invalid", true, false, open_externally},
      {"tel:+8610123456", false, true, open_externally},
      {"file:///etc/passwd", true, false, block},
      {"javascript:alert(1)", false, true, block},
      {"data:text/html,x", true, false, block},
  };
  // Each failure reports its flags, since the same address appears under several flag
  // combinations.
  for (const Case& c : cases)
    EXPECT_EQ(navigation_policy(c.uri, kApp, c.new_window, c.elsewhere), c.expected)
        << c.uri << " new_window=" << c.new_window << " elsewhere=" << c.elsewhere;
}

TEST(NavigationPolicy, FollowsThePageOrigin) {
  // A development origin with a port; under it the app's own scheme is blocked, and app_url builds
  // paths on this origin instead.
  constexpr std::string_view dev = "http://localhost:1420";
  EXPECT_EQ(navigation_policy("http://localhost:1420/simulation", dev, false, false),
            Navigation::load);
  EXPECT_EQ(navigation_policy("nuvek://localhost/", dev, false, false), Navigation::block);
  EXPECT_EQ(*app_url("/simulation", dev), "http://localhost:1420/simulation");
}

// Labels pass with ASCII letters, digits and the marks '-', '/', ':' and '_'; empty text, spaces,
// dots, non-ASCII characters, newlines and quotes are rejected.
TEST(ValidLabel, TakesLettersDigitsAndFourMarks) {
  for (std::string_view label : {"main", "simulation-fund-chart", "a/b:c_d", "W1"})
    EXPECT_TRUE(valid_label(label)) << label;
  for (std::string_view label : {"", "a b", "a.b", "中文", "a\n", "a'b"})
    EXPECT_FALSE(valid_label(label)) << label;
}

}  // namespace
}  // namespace nuvek::shell
