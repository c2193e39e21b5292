#pragma once
// Which addresses belong to the app: what a window may load, where a navigation goes.
#include <string>
#include <string_view>

#include "result.h"

namespace nuvek::shell {

// Whether `uri` is the page origin `origin` itself or an address below it.
bool is_app_url(std::string_view uri, std::string_view origin);

// Where a window's page comes from: `url` when it is on `origin`, a path of the app made
// absolute ("index.html" opens at the root), and an error for any other scheme.
Result<std::string> app_url(std::string_view url, std::string_view origin);

enum class Navigation {
  load,             // the app's own page or frame: the view goes there
  open_externally,  // hand the address to the system's opener
  block,
};

// A navigation of any frame to `uri`. `new_window`: the page asked for a new window (a
// target=_blank link, window.open); `elsewhere`: a click meant for another place (Ctrl, Shift or
// the middle button). The app never opens windows of its own this way; outside addresses go to
// the system only when the user asked for another place and the URL opener allows them.
Navigation navigation_policy(std::string_view uri, std::string_view origin, bool new_window,
                             bool elsewhere);

// Window labels: letters, digits and - / : _, at least one.
bool valid_label(std::string_view label);

}  // namespace nuvek::shell
