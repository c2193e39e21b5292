#include "json/dom.h"

#include <algorithm>
#include <charconv>

namespace nuvek::json {
namespace {

bool read_number(Reader& r, Value& v) {
  // Look at the number's text on a copy first, so that a number that must be read as a double
  // is read, and fails, with the reader's own messages and places.
  Reader probe = r;
  std::string_view raw;
  if (probe.slice_value(raw) && raw.find_first_of(".eE") == std::string_view::npos) {
    const char* end = raw.data() + raw.size();
    if (raw[0] != '-') {
      uint64_t u = 0;
      if (std::from_chars(raw.data(), end, u).ec == std::errc()) {
        v.data = u;
        r = std::move(probe);
        return true;
      }
    } else if (raw != "-0") {  // a signed integer cannot keep the sign of -0
      int64_t i = 0;
      if (std::from_chars(raw.data(), end, i).ec == std::errc()) {
        v.data = i;
        r = std::move(probe);
        return true;
      }
    }
  }
  double d = 0;
  if (!r.read_f64(d)) return false;
  v.data = d;
  return true;
}

bool read_object(Reader& r, Value& v) {
  if (!r.begin_object()) return false;
  Object members;
  std::string_view key;
  while (r.next_member(key)) {
    auto& member = members.emplace_back(std::string(key), Value{});
    if (!read_value(r, member.second)) return false;
  }
  if (!r.ok()) return false;
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys, now adjacent in their original order, the last one stays.
  Object unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    unique.push_back(std::move(members[i]));
  }
  v.data = std::move(unique);
  return true;
}

}  // namespace

bool read_value(Reader& r, Value& v) {
  switch (r.peek()) {
    case '{':
      return read_object(r, v);
    case '[': {
      if (!r.begin_array()) return false;
      Array items;
      while (r.next_element()) {
        if (!read_value(r, items.emplace_back())) return false;
      }
      if (!r.ok()) return false;
      v.data = std::move(items);
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      v.data = std::move(s);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      v.data = b;
      return true;
    }
    case 'n':
      if (!r.take_null()) return false;
      v.data = nullptr;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return read_number(r, v);
    default:
      // The end of the text or a byte that starts no value: the reader names the fault.
      if (r.skip_value()) r.fail("expected value");
      return false;
  }
}

void write_value(Writer& w, const Value& v) {
  struct Visit {
    Writer& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(int64_t i) const { w.integer(i); }
    void operator()(uint64_t u) const { w.unsigned_integer(u); }
    void operator()(double d) const { w.number(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Array& items) const {
      w.begin_array();
      for (const Value& item : items)
        write_value(w, item);
      w.end_array();
    }
    void operator()(const Object& members) const {
      w.begin_object();
      for (const auto& [key, value] : members) {
        w.key(key);
        write_value(w, value);
      }
      w.end_object();
    }
  };
  std::visit(Visit{w}, v.data);
}

}  // namespace nuvek::json
