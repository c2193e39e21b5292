#pragma once
// One call of a page to the shell, as the page's interface sends it: a JSON object naming the
// operation, with whichever fields that operation uses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace nuvek::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct PageCall {
  std::string op, cmd, label, event, url, title, message, kind, default_path;
  std::string args = "{}", payload = "null";  // JSON text
  int64_t width = 0, height = 0;
  bool has_label = false, has_width = false, has_height = false;
  bool decorations = true, visible = true, resizable = true;
  bool multiple = false, directory = false;
  std::vector<FileFilter> filters;
};

// Unknown fields are skipped; a field of the wrong type or text that is not one JSON object is
// "invalid shell call: {reason}".
Result<PageCall> parse_page_call(std::string_view text);

}  // namespace nuvek::shell
