/*
 * Builds the JavaScript the shell runs in its pages: the interface script, with the window's label
 * and the reply event's name pasted in as quoted literals, and the small scripts that hand one
 * event to that interface. js_string_literal does all of the quoting, so pasted text always stays
 * inside one string literal. In the page, the interface keeps its pending calls by id and matches
 * each two-part answer to its promise, while event scripts reach the listeners through __event.
 */
#include "shell/page_script.h"

#include <fmt/format.h>

namespace nuvek::shell {
namespace {

// Calls travel as window messages from the page to the toolkit's relay, which takes only messages
// that the top window posted to itself from the app's origin, so a frame (of any origin) cannot
// forge one. Answers come back as REPLY_EVENT on the window, which no other frame can reach.
constexpr std::string_view kPageInterface = R"JS((() => {
  if (window.__nuvek) return;
  const label = LABEL;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  // An answer is two events in a row: its head "{id} {1 or 0}", then its text.
  let head;
  window.addEventListener(REPLY_EVENT, (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    if (head === undefined) {
      const space = text.indexOf(' ');
      head = { id: Number(text.slice(0, space)), ok: text.slice(space + 1) === '1' };
      return;
    }
    const { id, ok } = head;
    head = undefined;
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) return p.reject(text);
    let value;
    try { value = JSON.parse(text); } catch (err) { return p.reject(String(err)); }
    p.resolve(value);
  });
  const call = (message) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.postMessage({ __nuvekCall: id, message: JSON.stringify(message) }, location.origin);
  });
  const op = (name) => () => call({ op: name });
  const onWindow = (name) => (target) =>
    call(target === undefined || target === null ? { op: name } : { op: name, label: String(target) });
  const optionalText = (v) => (v === undefined || v === null ? undefined : String(v));
  const dialogOptions = (o) => ({
    title: optionalText(o.title),
    defaultPath: optionalText(o.defaultPath),
    filters: (o.filters ?? []).map((f) => ({
      name: String(f.name ?? ''), extensions: (f.extensions ?? []).map(String) })),
  });
  const api = {
    label,
    invoke: (cmd, args) => call({ op: 'invoke', cmd: String(cmd), args: args ?? {} }),
    listen: (event, callback) => call({ op: 'listen', event: String(event) }).then(() => {
      const entry = { callback };
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(entry);
      return () => { listeners.get(event)?.delete(entry); };
    }),
    emitTo: (target, event, payload) =>
      call({ op: 'emitTo', label: String(target), event: String(event), payload: payload ?? null }),
    createWindow: (target, options = {}) => call({ ...options, op: 'createWindow', label: String(target) }),
    openUrl: (url) => call({ op: 'openUrl', url: String(url) }),
    // check(): null, or { version, currentVersion, notes, pubDate } of a newer release.
    // downloadAndInstall(): installs the newest release and answers it; it runs from the next start.
    updater: Object.freeze({ check: op('checkUpdate'), downloadAndInstall: op('downloadAndInstallUpdate') }),
    // message(text, { title, kind: 'info' | 'warning' | 'error' }): null once closed.
    // open({ title, multiple, directory, defaultPath, filters: [{ name, extensions }] }): the
    // chosen path, an array of paths with `multiple`, or null when cancelled.
    // save({ title, defaultPath, filters }): the chosen path or null.
    dialog: Object.freeze({
      message: (message, options = {}) =>
        call({ title: optionalText(options.title), kind: optionalText(options.kind),
          op: 'dialogMessage', message: String(message) }),
      open: (options = {}) => call({ ...dialogOptions(options), op: 'dialogOpen',
        multiple: !!options.multiple, directory: !!options.directory }),
      save: (options = {}) => call({ ...dialogOptions(options), op: 'dialogSave' }),
    }),
    // Operations on this window. close(label) and setFocus(label) act on the open window of the
    // app labelled so instead; another window is gone, its label free, once close answers.
    // exists(label): whether the app's window labelled so is open.
    window: Object.freeze({
      show: op('show'), minimize: op('minimize'), toggleMaximize: op('toggleMaximize'),
      close: onWindow('close'), startDragging: op('startDragging'), isVisible: op('isVisible'),
      isMaximized: op('isMaximized'), setFocus: onWindow('setFocus'),
      exists: (target) => call({ op: 'exists', label: String(target) }),
      setTitle: (title) => call({ op: 'setTitle', title: String(title) }),
      setSize: (width, height) => call({ op: 'setSize', width, height }),
    }),
    __event: (event, payload) => {
      for (const entry of [...(listeners.get(event) ?? [])]) {
        try { entry.callback({ event, payload }); } catch (err) { console.error(err); }
      }
    },
  };
  Object.defineProperty(window, '__nuvek', { value: Object.freeze(api) });
})();)JS";

// Replaces only the first occurrence of `what`.
std::string replace_once(std::string_view text, std::string_view what, std::string_view with) {
  std::string out(text);
  out.replace(out.find(what), what.size(), with);
  return out;
}

}  // namespace

// Escapes byte by byte, so apart from U+2028 and U+2029 any UTF-8 text passes through unchanged;
// for example the text It's becomes 'It\'s'.
std::string js_string_literal(std::string_view text) {
  std::string out;
  // Room for the text, some escapes and the two quotes.
  out.reserve(text.size() + text.size() / 8 + 2);
  out += '\'';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // U+2028 and U+2029 end a line inside an older script's string literal.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9, which is why the mask on the
          // third byte matches both; the two bytes after E2 are consumed here.
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else if (c < 0x20) {
          // Any other control byte becomes a two-digit hex escape, for example a tab (0x09)
          // becomes \x09.
          out += fmt::format("\\x{:02x}", c);
        } else {
          // Bytes from 0x20 up, including the rest of any multi-byte UTF-8 sequence, are copied as
          // they are.
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
  return out;
}

// The label is pasted first, then the reply event's name, each as a quoted literal.
std::string page_interface_script(std::string_view label) {
  return replace_once(replace_once(kPageInterface, "LABEL", js_string_literal(label)),
                      "REPLY_EVENT", js_string_literal(kReplyEvent));
}

std::string event_script(std::string_view event, std::string_view payload) {
  // The guard makes the script do nothing in a page that has no interface.
  std::string script = "window.__nuvek&&window.__nuvek.__event(";
  script += js_string_literal(event);
  // The payload goes in as a quoted string and is parsed in the page, so its JSON text never runs
  // as code; for example, event tick with payload {"n":1} gives
  // window.__nuvek&&window.__nuvek.__event('tick',JSON.parse('{"n":1}'));
  script += ",JSON.parse(";
  script += js_string_literal(payload);
  script += "));";
  return script;
}

}  // namespace nuvek::shell
