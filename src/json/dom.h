#pragma once
// A small JSON value for answers that are passed through unchanged in meaning: object keys kept
// in ascending byte order (a repeated key keeps its last value), integers kept as integers.
//
//   json::Value v;
//   std::string error;
//   if (json::read_text(body, v, error)) answer(json::write_compact(v));
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.h"

namespace nuvek::json {

struct Value;
using Array = std::vector<Value>;
// Unique keys, ascending by byte.
using Object = std::vector<std::pair<std::string, Value>>;

struct Value {
  // Non-negative integers that fit 64 bits are unsigned, negative ones signed; every other
  // number (fractions, exponents, integers beyond 64 bits, -0) is a double.
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> data =
      nullptr;

  bool operator==(const Value&) const = default;
};

bool read_value(Reader& r, Value& v);
void write_value(Writer& w, const Value& v);

}  // namespace nuvek::json
