#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/utf8.h"
#include "json/writer.h"

namespace nuvek::json {
namespace {

std::string quoted_for_message(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when none of the 8 bytes is '"', '\\', a control character or non-ASCII.
inline bool plain8(const char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t quote = v ^ (ones * '"');
  uint64_t slash = v ^ (ones * '\\');
  uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (v - ones * 0x20) | v;
  return (special & highs) == 0;
}

}  // namespace

bool Reader::fail_at(const char* where, std::string_view message) {
  if (!ok()) return false;
  error_.assign(message);
  if (mode_ == Mode::text) {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < where; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_ += " at line ";
    error_ += std::to_string(line);
    error_ += " column ";
    error_ += std::to_string(where - line_start);
  }
  p_ = end_;  // nothing more is read after a failure
  return false;
}

bool Reader::fail(std::string_view message) { return fail_at(p_, message); }

bool Reader::fail_type(std::string_view expected) {
  if (!ok()) return false;
  std::string found;
  const char* where = nullptr;  // containers are named where they open, scalars after them
  switch (peek()) {
    case '{':
      found = "map";
      where = p_ + 1;
      break;
    case '[':
      found = "sequence";
      where = p_ + 1;
      break;
    case 'n':
      if (!scan_literal("null")) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      bool b;
      if (!read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = "string " + quoted_for_message(s);
      break;
    }
    default: {
      if (!expect_value_start()) return false;
      Number n;
      if (!scan_number(n)) return false;
      uint64_t mag;
      if (n.integer && magnitude(n, mag) && !(n.negative && mag == 0) &&
          (!n.negative || mag <= uint64_t{1} << 63)) {
        found = "integer `" + std::string(n.begin, n.end) + "`";
      } else {
        double d;
        if (!to_double(n, d)) return false;
        found = "floating point `" + format_double(d) + "`";
      }
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_at(where ? where : p_, message);
}

bool Reader::expect_value_start() {
  skip_ws();
  if (!ok()) return false;
  if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
  char c = *p_;
  if (c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
      c == 'f' || c == 'n')
    return true;
  return fail_at(p_ + 1, "expected value");
}

bool Reader::push() {
  if (depth_ >= max_depth) return fail("recursion limit exceeded");
  ++depth_;
  first_[depth_] = true;
  return true;
}

bool Reader::begin_object() {
  if (!expect_value_start()) return false;
  if (*p_ != '{') return fail_type("a map");
  ++p_;
  return push();
}

bool Reader::next_member(std::string_view& key) {
  if (!ok()) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing an object");
  if (first_[depth_]) {
    first_[depth_] = false;
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return false;
    }
  } else {
    if (*p_ == '}') {
      ++p_;
      --depth_;
      return false;
    }
    if (*p_ != ',') return fail_at(p_ + 1, "expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ == '}') return fail_at(p_ + 1, "trailing comma");
  }
  if (*p_ != '"') return fail_at(p_ + 1, "key must be a string");
  if (!scan_string(key, key_scratch_)) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing an object");
  if (*p_ != ':') return fail_at(p_ + 1, "expected `:`");
  ++p_;
  return true;
}

bool Reader::begin_array() {
  if (!expect_value_start()) return false;
  if (*p_ != '[') return fail_type("a sequence");
  ++p_;
  return push();
}

bool Reader::next_element() {
  if (!ok()) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing a list");
  if (first_[depth_]) {
    first_[depth_] = false;
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return false;
    }
    return true;
  }
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (*p_ != ',') return fail_at(p_ + 1, "expected `,` or `]`");
  ++p_;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing a value");
  if (*p_ == ']') return fail_at(p_ + 1, "trailing comma");
  return true;
}

// At an opening quote. Sets `view` to the decoded text: a slice of the input when it holds no
// escape, else `scratch`.
bool Reader::scan_string(std::string_view& view, std::string& scratch) {
  const char* start = ++p_;
  const char* q = start;
  bool escaped = false;
  for (;;) {
    while (end_ - q >= 8 && plain8(q)) q += 8;
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      break;
    }
    if (c < 0x20) return fail_at(q + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                    reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      q += n;
    } else {
      ++q;
    }
  }
  if (!escaped) {
    view = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  scratch.assign(start, q);
  while (true) {
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c == '\\') {
      ++q;
      if (q == end_) return fail_at(q, "EOF while parsing a string");
      char e = *q++;
      switch (e) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
          auto hex4 = [&](uint32_t& cp) {
            cp = 0;
            for (int i = 0; i < 4; ++i) {
              if (q == end_) return fail_at(q, "EOF while parsing a string");
              int d = hex_digit(*q++);
              if (d < 0) return fail_at(q, "invalid escape");
              cp = cp * 16 + static_cast<uint32_t>(d);
            }
            return true;
          };
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(q, "lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u') {
              return fail_at(q < end_ ? q + 1 : q, "unexpected end of hex escape");
            }
            q += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_at(q, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(scratch, cp);
          break;
        }
        default:
          return fail_at(q, "invalid escape");
      }
      continue;
    }
    if (c < 0x20) return fail_at(q + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    const char* run = q;
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                    reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      q += n;
    } else {
      ++q;
    }
    while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 &&
           static_cast<unsigned char>(*q) < 0x80)
      ++q;
    scratch.append(run, q);
  }
  view = scratch;
  p_ = q + 1;
  return true;
}

bool Reader::scan_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (p_ + i == end_) return fail_at(end_, "EOF while parsing a value");
    if (p_[i] != word[i]) return fail_at(p_ + i + 1, "expected ident");
  }
  p_ += word.size();
  return true;
}

// At '-' or a digit. Checks the JSON number grammar, which from_chars alone would not.
bool Reader::scan_number(Number& n) {
  const char* q = p_;
  n.begin = q;
  n.negative = *q == '-';
  if (n.negative) ++q;
  auto digit = [&](const char* x) { return x < end_ && *x >= '0' && *x <= '9'; };
  if (q == end_) return fail_at(q, "EOF while parsing a value");
  if (*q == '0') {
    ++q;
    if (digit(q)) return fail_at(q + 1, "invalid number");
  } else if (digit(q)) {
    while (digit(q)) ++q;
  } else {
    return fail_at(q + 1, "invalid number");
  }
  n.integer = true;
  if (q < end_ && *q == '.') {
    n.integer = false;
    ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!digit(q)) return fail_at(q + 1, "invalid number");
    while (digit(q)) ++q;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    n.integer = false;
    ++q;
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!digit(q)) return fail_at(q + 1, "invalid number");
    while (digit(q)) ++q;
  }
  n.end = q;
  p_ = q;
  return true;
}

bool Reader::magnitude(const Number& n, uint64_t& out) noexcept {
  const char* q = n.begin + (n.negative ? 1 : 0);
  uint64_t v = 0;
  for (; q < n.end; ++q) {
    auto d = static_cast<uint64_t>(*q - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool Reader::to_double(const Number& n, double& out) {
  // Integers that a double holds exactly need no decimal conversion.
  if (n.integer && n.end - n.begin <= 16) {
    uint64_t mag = 0;
    magnitude(n, mag);
    double d = static_cast<double>(mag);
    out = n.negative ? -d : d;
    return true;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(n.begin, n.end, v);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal exponent.
    const char* q = n.begin + (n.negative ? 1 : 0);
    long exponent = 0;
    bool seen_nonzero = false;
    bool after_point = false;
    for (; q < n.end && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        after_point = true;
      } else if (*q != '0' || seen_nonzero) {
        if (!seen_nonzero) {
          seen_nonzero = true;
          if (after_point) --exponent;
        }
        if (!after_point) ++exponent;
      } else if (after_point) {
        --exponent;
      }
    }
    if (q < n.end) {
      long e = 0;
      bool neg = false;
      ++q;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      for (; q < n.end && e < 100000; ++q) e = e * 10 + (*q - '0');
      exponent += neg ? -e : e;
    }
    if (exponent > 0) return fail_at(n.end, "number out of range");
    out = n.negative ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != n.end) return fail_at(n.end, "invalid number");
  out = v;
  return true;
}

bool Reader::read_string(std::string& out) {
  if (!expect_value_start()) return false;
  if (*p_ != '"') return fail_type("a string");
  std::string_view view;
  if (!scan_string(view, out)) return false;
  if (view.data() != out.data()) out.assign(view);
  return true;
}

bool Reader::read_f64(double& out) {
  if (!expect_value_start()) return false;
  char c = *p_;
  if (c != '-' && (c < '0' || c > '9')) return fail_type("f64");
  Number n;
  return scan_number(n) && to_double(n, out);
}

// Reads an integer in [min, max]. A fraction or exponent, "-0" and integers beyond 64 bits are
// floating-point values for this purpose.
bool Reader::read_integer(int64_t min, uint64_t max, std::string_view type, bool is_signed,
                          int64_t& out_signed, uint64_t& out_unsigned) {
  if (!expect_value_start()) return false;
  char c = *p_;
  if (c != '-' && (c < '0' || c > '9')) return fail_type(type);
  const char* start = p_;
  Number n;
  if (!scan_number(n)) return false;
  uint64_t mag = 0;
  bool fits = n.integer && magnitude(n, mag) && !(n.negative && mag == 0) &&
              (!n.negative || mag <= uint64_t{1} << 63);
  if (!fits) {
    p_ = start;
    return fail_type(type);
  }
  bool in_range;
  if (n.negative) {
    int64_t v = mag == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(mag);
    in_range = v >= min;
    out_signed = v;
  } else {
    in_range = mag <= max;
    out_unsigned = mag;
    out_signed = static_cast<int64_t>(mag);
  }
  if (!in_range) {
    std::string message = "invalid value: integer `";
    message.append(n.begin, n.end);
    message += "`, expected ";
    message += type;
    return fail_at(n.end, message);
  }
  (void)is_signed;
  return true;
}

bool Reader::read_i64(int64_t& out) {
  uint64_t unused;
  return read_integer(std::numeric_limits<int64_t>::min(),
                      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), "i64", true,
                      out, unused);
}

bool Reader::read_u64(uint64_t& out) {
  int64_t unused;
  return read_integer(0, std::numeric_limits<uint64_t>::max(), "u64", false, unused, out);
}

bool Reader::read_u32(uint32_t& out) {
  int64_t unused;
  uint64_t v = 0;
  if (!read_integer(0, std::numeric_limits<uint32_t>::max(), "u32", false, unused, v))
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool Reader::read_bool(bool& out) {
  if (!expect_value_start()) return false;
  if (*p_ == 't') {
    out = true;
    return scan_literal("true");
  }
  if (*p_ == 'f') {
    out = false;
    return scan_literal("false");
  }
  return fail_type("a boolean");
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  return scan_literal("null");
}

bool Reader::skip_value() { return skip_value_at(max_depth - depth_); }

bool Reader::skip_value_at(int depth_left) {
  if (!expect_value_start()) return false;
  switch (*p_) {
    case '"': {
      std::string_view unused;
      return scan_string(unused, key_scratch_);
    }
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    case '{': {
      if (depth_left <= 0) return fail("recursion limit exceeded");
      if (!begin_object()) return false;
      std::string_view key;
      while (next_member(key)) {
        if (!skip_value_at(depth_left - 1)) return false;
      }
      return ok();
    }
    case '[': {
      if (depth_left <= 0) return fail("recursion limit exceeded");
      if (!begin_array()) return false;
      while (next_element()) {
        if (!skip_value_at(depth_left - 1)) return false;
      }
      return ok();
    }
    default: {
      Number n;
      if (!scan_number(n)) return false;
      uint64_t mag;
      if (n.integer && magnitude(n, mag)) return true;
      double unused;
      return to_double(n, unused);
    }
  }
}

bool Reader::slice_value(std::string_view& out) {
  if (!expect_value_start()) return false;
  const char* start = p_;
  if (!skip_value()) return false;
  out = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::finish() {
  if (!ok()) return false;
  skip_ws();
  if (p_ != end_) return fail_at(p_ + 1, "trailing characters");
  return true;
}

}  // namespace nuvek::json
