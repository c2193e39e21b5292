/*
 * Builds the script that WebKit injects into the channel world. The script forwards the page's
 * window messages to the native message handler and hands each answer back as two DOM events. The
 * shared body reads handler, origin and REPLY_EVENT, so it only works after the prefix that
 * relay_script writes in front of it.
 */
#include "shell/gtk/scripts.h"

#include "shell/page_script.h"

namespace nuvek::shell::gtk {
namespace {

// Follows the lines that set `handler` and `origin`.
constexpr std::string_view kRelayBody = R"JS(
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (e.source !== window || e.origin !== origin || !d || typeof d !== 'object' ||
        typeof d.__nuvekCall !== 'number' || typeof d.message !== 'string') return;
    const id = d.__nuvekCall;
    // A string crosses into the page's world uncopied as an event's detail, where a window
    // message would be cloned twice; a large answer is most of a call's time otherwise.
    // The text goes on its own, after a head with the call's id: joined to the head it would be
    // a new string, a copy of the whole answer.
    const reply = (ok, text) => {
      window.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: `${id} ${ok ? 1 : 0}` }));
      window.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: text }));
    };
    handler.postMessage(d.message).then(
      (value) => reply(true, value),
      (error) => reply(false, error?.message ?? String(error)));
  });
})();)JS";

}  // namespace

// Opens an arrow function and binds handler, origin and REPLY_EVENT. kRelayBody uses these names
// and closes the function with its own call. The origin and the event name go through
// js_string_literal, so their text lands in the script as quoted literals.
std::string relay_script(std::string_view origin) {
  std::string script = "(() => {\n  const handler = window.webkit.messageHandlers.";
  script += kChannelHandler;
  script += ";\n  const origin = ";
  script += js_string_literal(origin);
  script += ";\n  const REPLY_EVENT = ";
  script += js_string_literal(kReplyEvent);
  script += ';';
  script += kRelayBody;
  return script;
}

}  // namespace nuvek::shell::gtk
