#pragma once
// WebKit's half of the channel: the relay from the page to the native message handler.
#include <string>
#include <string_view>

namespace nuvek::shell::gtk {

// The isolated world that holds the native message handler and the relay.
inline constexpr const char* kChannelWorld = "nuvek-channel";
inline constexpr const char* kChannelHandler = "nuvek";

// Channel world: forwards the page's own calls (and nothing from frames) to the handler, taking
// only messages of the page's origin `origin`.
std::string relay_script(std::string_view origin);

}  // namespace nuvek::shell::gtk
