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
    handler.postMessage(d.message).then(
      (value) => window.postMessage({ __nuvekReply: id, ok: true, value }, origin),
      (error) => window.postMessage(
        { __nuvekReply: id, ok: false, error: error?.message ?? String(error) }, origin));
  });
})();)JS";

}  // namespace

std::string relay_script(std::string_view origin) {
  std::string script = "(() => {\n  const handler = window.webkit.messageHandlers.";
  script += kChannelHandler;
  script += ";\n  const origin = ";
  script += js_string_literal(origin);
  script += ';';
  script += kRelayBody;
  return script;
}

}  // namespace nuvek::shell::gtk
