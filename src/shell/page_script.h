#pragma once
// The page's side of the channel: `window.__nuvek`, injected into every window's top frame, and
// the events pasted into it.
#include <string>
#include <string_view>

namespace nuvek::shell {

// The event the relay dispatches on the page's window to answer a call, its detail the text
// "{call id} {1 | 0} {answer's JSON | error text}".
inline constexpr std::string_view kReplyEvent = "__nuvekReply";

// Page world: `window.__nuvek`, the page's interface to the shell, for the window `label`. It
// posts each call as a window message to the page itself, for the toolkit's relay to forward.
std::string page_interface_script(std::string_view label);
// Delivers an event to the page's listeners; `payload` is JSON text.
std::string event_script(std::string_view event, std::string_view payload);
// A JavaScript string literal (single quotes) holding `text`; safe to paste into a script.
std::string js_string_literal(std::string_view text);

}  // namespace nuvek::shell
