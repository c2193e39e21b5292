#pragma once
// The scripts the shell injects into every window's top frame.
#include <string>
#include <string_view>

namespace nuvek::shell::gtk {

// The isolated world that holds the native message handler and the relay.
inline constexpr const char* kChannelWorld = "nuvek-channel";
inline constexpr const char* kChannelHandler = "nuvek";

// Page world: `window.__nuvek`, the page's interface to the shell, for the window `label`.
std::string page_interface_script(std::string_view label);
// Channel world: forwards the page's own calls (and nothing from frames) to the handler, taking
// only messages of the page's origin `origin`.
std::string relay_script(std::string_view origin);
// Delivers an event to the page's listeners; `payload` is JSON text.
std::string event_script(std::string_view event, std::string_view payload);

}  // namespace nuvek::shell::gtk
