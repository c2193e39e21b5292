/*
 * Parses a page's shell call into a PageCall by walking its JSON object member by member. Text and
 * flag keys find their field through two lookup helpers, args and payload keep their raw JSON
 * text, filters decode through the FileFilter description, and any other key is skipped.
 */
#include "shell/page_call.h"

#include "json/reader.h"
#include "json/record.h"

// Lets json::read_value decode each filter from an object with name and extensions members.
template <>
struct nuvek::json::Describe<nuvek::shell::FileFilter> {
  using F = nuvek::shell::FileFilter;
  static constexpr std::string_view name = "FileFilter";
  static constexpr auto fields =
      std::make_tuple(field("name", &F::name), field("extensions", &F::extensions));
};

namespace nuvek::shell {
namespace {

std::string* text_field(PageCall& m, std::string_view key) {
  if (key == "op") return &m.op;
  if (key == "cmd") return &m.cmd;
  if (key == "label") return &m.label;
  if (key == "event") return &m.event;
  if (key == "url") return &m.url;
  if (key == "title") return &m.title;
  if (key == "message") return &m.message;
  if (key == "kind") return &m.kind;
  if (key == "defaultPath") return &m.default_path;
  return nullptr;
}

bool* flag_field(PageCall& m, std::string_view key) {
  if (key == "decorations") return &m.decorations;
  if (key == "visible") return &m.visible;
  if (key == "resizable") return &m.resizable;
  if (key == "multiple") return &m.multiple;
  if (key == "directory") return &m.directory;
  return nullptr;
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
  PageCall m;
  json::Reader r(text);
  if (r.begin_object()) {
    std::string_view key;
    while (r.next_member(key)) {
      std::string_view raw;
      bool ok = true;
      if (auto* field = text_field(m, key)) {
        ok = r.read_string(*field);
        // has_label is true once a label string was read, so an explicitly empty label still
        // counts as given.
        if (key == "label") m.has_label = ok;
      } else if (auto* flag = flag_field(m, key)) {
        ok = r.read_bool(*flag);
      } else if (key == "args" || key == "payload") {
        ok = r.slice_value(raw);
        (key == "args" ? m.args : m.payload) = std::string(raw);
      } else if (key == "filters") {
        ok = json::read_value(r, m.filters);
      } else if (key == "width") {
        // has_width is set only when the number was read; a failed read also ends the loop.
        ok = m.has_width = r.read_i64(m.width);
      } else if (key == "height") {
        ok = m.has_height = r.read_i64(m.height);
      } else {
        ok = r.skip_value();
      }
      // The first bad member stops reading, and finish() then fails with the reader's error.
      if (!ok) break;
    }
  }
  if (!r.finish()) return fail("invalid shell call: " + r.error());
  return m;
}

}  // namespace nuvek::shell
