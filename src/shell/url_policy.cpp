/*
 * Decides which addresses count as the app's own by prefix-matching the page origin, builds window
 * addresses from app paths, and picks load, open or block for each navigation.
 */
#include "shell/url_policy.h"

#include "shell/config.h"

namespace nuvek::shell {
namespace {

bool below(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/');
}

}  // namespace

bool is_app_url(std::string_view uri, std::string_view origin) {
  return uri == origin || below(uri, origin);
}

Result<std::string> app_url(std::string_view url, std::string_view origin) {
  if (is_app_url(url, origin)) return std::string(url);
  const auto colon = url.find(':');
  // A colon before the first slash, or with no slash at all, marks a scheme such as mailto:x; in
  // a/b:c the colon stays part of a path.
  if (colon != std::string_view::npos && colon < url.find('/')) {
    return fail("window url is not a path of the app: " + std::string(url));
  }
  while (url.starts_with('/'))
    url.remove_prefix(1);
  // The page file itself opens at the root, the route of the window "main".
  if (url == "index.html") url = {};
  return std::string(origin) + "/" + std::string(url);
}

Navigation navigation_policy(std::string_view uri, std::string_view origin, bool new_window,
                             bool elsewhere) {
  // Frames without a document of their own inherit the page's origin.
  const bool app = is_app_url(uri, origin) || uri == "about:blank" || uri == "about:srcdoc" ||
                   (uri.starts_with("blob:") && below(uri.substr(5), origin));
  if (app) return new_window ? Navigation::block : Navigation::load;
  if ((new_window || elsewhere) && url_opener_allows(uri)) return Navigation::open_externally;
  return Navigation::block;
}

bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace nuvek::shell
