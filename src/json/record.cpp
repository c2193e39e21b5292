/*
 * Builds the failure messages for reading records and records them on the reader, so each returns
 * false for the caller to pass up.
 */
#include "json/record.h"

#include <cmath>

namespace nuvek::json {
namespace detail {

std::string struct_name(std::string_view name) {
  std::string s = "struct ";
  s += name;
  return s;
}

bool fail_missing(Reader& r, std::string_view key) {
  std::string m = "missing field `";
  m += key;
  m += '`';
  return r.fail(m);
}

bool fail_duplicate(Reader& r, std::string_view key) {
  std::string m = "duplicate field `";
  m += key;
  m += '`';
  return r.fail(m);
}

bool fail_length(Reader& r, std::size_t n, std::string_view name, std::size_t fields) {
  return r.fail("invalid length " + std::to_string(n) + ", expected struct " + std::string(name) +
                " with " + std::to_string(fields) + " elements");
}

// In argument mode the leftover elements are read over to count them; the caller has already moved
// onto the first extra one. For example, three fields and five elements give "invalid length 5".
bool fail_too_long(Reader& r, std::size_t fields) {
  if (r.mode() == Mode::text) return r.fail_next("trailing characters");
  std::size_t count = fields;
  do {
    ++count;
    if (!r.skip_value()) return false;
  } while (r.next_element());
  if (!r.ok()) return false;
  return r.fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

}  // namespace detail

// The path is cleared here so that the vector and record overloads can prepend "[i]" and "key." as
// the failure returns outward.
bool all_finite(double v, std::string& path) {
  if (std::isfinite(v)) return true;
  path.clear();
  return false;
}

}  // namespace nuvek::json
