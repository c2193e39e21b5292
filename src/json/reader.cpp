#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/utf8.h"
#include "json/writer.h"

namespace nuvek::json {
namespace {

static_assert(std::endian::native == std::endian::little, "the string scan reads bytes as words");

constexpr std::string_view control_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";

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
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

inline bool is_digit(char c) noexcept {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Plain string bytes need no attention: not '"', '\\', a control character or non-ASCII.
inline bool is_plain(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// Bit 7 set in each byte of `v` that is not plain. Borrows can mark bytes above the first such
// byte too, so only the lowest mark is exact, which is all the scan needs.
inline uint64_t non_plain_bytes(uint64_t v) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t quote = v ^ (ones * '"');
  uint64_t slash = v ^ (ones * '\\');
  return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (v - ones * 0x20) | v) & highs;
}

// The first byte in [q, end) that is not plain, or end.
inline const char* skip_plain(const char* q, const char* end) noexcept {
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    if (uint64_t marks = non_plain_bytes(v)) return q + (std::countr_zero(marks) >> 3);
    q += 8;
  }
  while (q < end && is_plain(*q))
    ++q;
  return q;
}

// A three-byte sequence led by E1..EC or EE..EF, which takes any continuation bytes: most of
// CJK text, checked here without the general decoder.
inline bool is_common_three_byte(const unsigned char* u, std::ptrdiff_t left) noexcept {
  return left >= 3 && (u[0] & 0xF0) == 0xE0 && u[0] != 0xE0 && u[0] != 0xED &&
         (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80;
}

// How many of the eight bytes of `v` are ASCII digits before the first that is not. A byte is a
// digit when its high nibble is 3 and adding 6 keeps it so; carries only reach bytes above the
// first non-digit.
inline int leading_digits(uint64_t v) noexcept {
  constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr uint64_t threes = 0x3030303030303030ULL;
  uint64_t non_digits = ((v & high) ^ threes) | (((v + 0x0606060606060606ULL) & high) ^ threes);
  return non_digits ? std::countr_zero(non_digits) >> 3 : 8;
}

// The value of the first k (1 to 8) digits of `v`: the digits moved to the top, the bytes below
// them zero, then pairs, fours and eights of digits combined in three multiplications.
inline uint64_t digits_value(uint64_t v, int k) noexcept {
  v = (v - 0x3030303030303030ULL) << (8 * (8 - k));
  v = v * 10 + (v >> 8);
  v = ((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
       ((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
      32;
  return v;
}

constexpr uint64_t powers_of_ten[] = {1,      10,      100,      1000,     10000,
                                      100000, 1000000, 10000000, 100000000};

// Takes the digits from q on into `digits` (which wraps past 19 of them); answers their end.
inline const char* take_digits(const char* q, const char* end, uint64_t& digits) noexcept {
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    int k = leading_digits(v);
    if (k == 0) return q;
    digits = digits * powers_of_ten[k] + digits_value(v, k);
    q += k;
    if (k < 8) return q;
  }
  for (; q < end && is_digit(*q); ++q)
    digits = digits * 10 + static_cast<unsigned>(*q - '0');
  return q;
}

// Roughly log10 of the number's magnitude: enough to tell overflow from underflow.
int64_t decimal_exponent(const char* q, const char* end) noexcept {
  if (*q == '-') ++q;
  int64_t e = 0;
  bool point = false;
  bool nonzero = false;
  for (; q < end && *q != 'e' && *q != 'E'; ++q) {
    if (*q == '.') {
      point = true;
    } else if (nonzero || *q != '0') {
      nonzero = true;
      if (!point) ++e;
    } else if (point) {
      --e;
    }
  }
  if (q < end) {
    ++q;
    bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    int64_t x = 0;
    for (; q < end; ++q)
      x = std::min<int64_t>(x * 10 + (*q - '0'), int64_t{1} << 40);
    e += negative ? -x : x;
  }
  return e;
}

constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

bool Reader::fail_at(const char* where, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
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

bool Reader::fail(std::string_view message) {
  return fail_at(p_, message);
}

bool Reader::fail_next(std::string_view message) {
  skip_ws();
  return fail_at(p_ < end_ ? p_ + 1 : p_, message);
}

bool Reader::fail_type(std::string_view expected) {
  if (failed_) return false;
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
      Number n{};
      if (!scan_number(n)) return false;
      uint64_t mag;
      if (integer_fits(n, mag)) {
        found = "integer `" + std::string(n.begin, n.end) + "`";
      } else {
        double d = 0;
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

inline bool Reader::expect_value_start() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
  char c = *p_;
  if (c == '"' || c == '{' || c == '[' || c == '-' || is_digit(c) || c == 't' || c == 'f' ||
      c == 'n')
    return true;
  return fail_at(p_ + 1, "expected value");
}

bool Reader::push() {
  if (depth_ >= max_depth) return fail("recursion limit exceeded");
  ++depth_;
  first_[depth_] = true;
  return true;
}

bool Reader::begin_object_slow() {
  if (!expect_value_start()) return false;
  if (*p_ != '{') return fail_type("a map");
  ++p_;
  return push();
}

// Takes what separates members, up to a key's opening quote; false at '}' or on failure.
inline bool Reader::member_tail(bool first) {
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*p_ != ',') return fail_at(p_ + 1, "expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ == '}') return fail_at(p_ + 1, "trailing comma");
  }
  if (*p_ != '"') return fail_at(p_ + 1, "key must be a string");
  return true;
}

bool Reader::next_member_slow(std::string_view& key, std::string_view expected) {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing an object");
  bool first = first_[depth_];
  first_[depth_] = false;
  if (!member_tail(first)) return false;
  std::size_t n = expected.size();
  if (n > 0 && static_cast<std::size_t>(end_ - p_) > n + 1 && p_[n + 1] == '"' &&
      same_bytes(p_ + 1, expected)) {
    key = expected;
    p_ += n + 2;
  } else if (!scan_string(key, key_scratch_)) {
    return false;
  }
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

bool Reader::next_element_slow() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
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
inline bool Reader::scan_string(std::string_view& view, std::string& scratch) {
  const char* start = ++p_;
  const char* q = start;
  for (;;) {
    q = skip_plain(q, end_);
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') {
      view = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c == '\\') return scan_escaped(start, q, view, scratch);
    if (c < 0x20) return fail_at(q + 1, control_in_string);
    do {  // non-ASCII characters come in runs
      auto u = reinterpret_cast<const unsigned char*>(q);
      if (is_common_three_byte(u, end_ - q)) {
        q += 3;
        continue;
      }
      std::size_t n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      q += n;
    } while (q < end_ && static_cast<unsigned char>(*q) >= 0x80);
  }
}

// The rest of a string from its first backslash at `q`, decoded into `scratch`.
bool Reader::scan_escaped(const char* start, const char* q, std::string_view& view,
                          std::string& scratch) {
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
  scratch.assign(start, q);
  for (;;) {
    const char* run = q;
    q = skip_plain(q, end_);
    scratch.append(run, q);
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c < 0x20) return fail_at(q + 1, control_in_string);
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(q),
                                    reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(q + 1, "invalid unicode code point");
      scratch.append(q, n);
      q += n;
      continue;
    }
    ++q;  // the backslash
    if (q == end_) return fail_at(q, "EOF while parsing a string");
    switch (*q++) {
      case '"':
        scratch += '"';
        break;
      case '\\':
        scratch += '\\';
        break;
      case '/':
        scratch += '/';
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(q, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate must be followed by the escape of a low one.
          for (char want : {'\\', 'u'}) {
            if (q == end_) return fail_at(q, "EOF while parsing a string");
            if (*q != want) return fail_at(q + 1, "unexpected end of hex escape");
            ++q;
          }
          uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return fail_at(q, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return fail_at(q, "invalid escape");
    }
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

// At '-' or a digit. Checks the JSON number grammar, which from_chars alone would not, and
// gathers the digits for the quick conversion.
[[gnu::always_inline]] inline bool Reader::scan_number(Number& n) {
  const char* q = p_;
  n.begin = q;
  n.negative = *q == '-';
  if (n.negative) ++q;
  if (q == end_) return fail_at(q, "EOF while parsing a value");
  uint64_t digits = 0;  // wraps beyond 19 digits, when it is no longer used
  const char* first_digit = q;
  if (*q == '0') {
    ++q;
    if (q < end_ && is_digit(*q)) return fail_at(q + 1, "invalid number");
  } else if (is_digit(*q)) {
    q = take_digits(q, end_, digits);
  } else {
    return fail_at(q + 1, "invalid number");
  }
  std::ptrdiff_t count = q - first_digit;
  int64_t scale = 0;
  n.integer = true;
  if (q < end_ && *q == '.') {
    n.integer = false;
    ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!is_digit(*q)) return fail_at(q + 1, "invalid number");
    const char* fraction = q;
    q = take_digits(q, end_, digits);
    count += q - fraction;
    scale = -(q - fraction);
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    n.integer = false;
    ++q;
    bool negative = q < end_ && *q == '-';
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q == end_) return fail_at(q, "EOF while parsing a value");
    if (!is_digit(*q)) return fail_at(q + 1, "invalid number");
    int64_t e = 0;
    for (; q < end_ && is_digit(*q); ++q)
      e = std::min<int64_t>(e * 10 + (*q - '0'), 1 << 20);
    scale += negative ? -e : e;
  }
  n.end = q;
  n.digits = digits;
  n.exact = count <= 19 && scale >= -1000 && scale <= 1000;
  n.scale = static_cast<int>(scale);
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

// An integer that fits 64 bits, signed or unsigned; "-0" counts as floating point.
inline bool Reader::integer_fits(const Number& n, uint64_t& mag) const noexcept {
  if (!n.integer) return false;
  if (n.exact) {
    mag = n.digits;
  } else if (!magnitude(n, mag)) {
    return false;
  }
  return !n.negative || (mag != 0 && mag <= uint64_t{1} << 63);
}

[[gnu::always_inline]] inline bool Reader::to_double(const Number& n, double& out) {
  // Both factors exact, so one correctly rounded operation gives the correctly rounded value.
  if (n.exact && n.digits <= uint64_t{1} << 53 && n.scale >= -22 && n.scale <= 22) {
    double d = static_cast<double>(n.digits);
    d = n.scale < 0 ? d / exact_powers_of_ten[-n.scale] : d * exact_powers_of_ten[n.scale];
    out = n.negative ? -d : d;
    return true;
  }
  if (n.exact && n.integer) {  // the conversion rounds correctly
    double d = static_cast<double>(n.digits);
    out = n.negative ? -d : d;
    return true;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(n.begin, n.end, v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `v` alone on underflow as on overflow.
    if (decimal_exponent(n.begin, n.end) > 0) return fail_at(n.end, "number out of range");
    out = n.negative ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != n.end) return fail_at(n.end, "invalid number");
  out = v;
  return true;
}

bool Reader::read_string_slow(std::string& out) {
  if (!expect_value_start()) return false;
  if (*p_ != '"') return fail_type("a string");
  return take_string(out);
}

bool Reader::take_string(std::string& out) {
  std::string_view view;
  if (!scan_string(view, out)) return false;
  if (view.data() != out.data()) out.assign(view);
  return true;
}

bool Reader::read_f64(double& out) {
  if (p_ == end_ || (*p_ != '-' && !is_digit(*p_))) {  // not at a number in compact text
    if (!expect_value_start()) return false;
    if (*p_ != '-' && !is_digit(*p_)) return fail_type("f64");
  }
  Number n{};
  return scan_number(n) && to_double(n, out);
}

// An integer within [-max_negative, max_positive]. Numbers with a fraction or an exponent, "-0"
// and integers beyond 64 bits are floating point for this purpose.
bool Reader::read_integer(uint64_t max_positive, uint64_t max_negative, std::string_view type,
                          bool& negative, uint64_t& mag) {
  if (p_ == end_ || (*p_ != '-' && !is_digit(*p_))) {  // not at a number in compact text
    if (!expect_value_start()) return false;
    if (*p_ != '-' && !is_digit(*p_)) return fail_type(type);
  }
  const char* start = p_;
  Number n{};
  if (!scan_number(n)) return false;
  if (!integer_fits(n, mag)) {
    p_ = start;
    return fail_type(type);
  }
  negative = n.negative;
  if (mag > (negative ? max_negative : max_positive)) {
    std::string message = "invalid value: integer `";
    message.append(n.begin, n.end);
    message += "`, expected ";
    message += type;
    return fail_at(n.end, message);
  }
  return true;
}

bool Reader::read_i64(int64_t& out) {
  bool negative = false;
  uint64_t mag = 0;
  if (!read_integer(std::numeric_limits<int64_t>::max(), uint64_t{1} << 63, "i64", negative, mag))
    return false;
  out = static_cast<int64_t>(negative ? 0 - mag : mag);  // modular: 2^63 gives the minimum
  return true;
}

bool Reader::read_u64(uint64_t& out) {
  bool negative = false;
  return read_integer(std::numeric_limits<uint64_t>::max(), 0, "u64", negative, out);
}

bool Reader::read_u32(uint32_t& out) {
  bool negative = false;
  uint64_t v = 0;
  if (!read_integer(std::numeric_limits<uint32_t>::max(), 0, "u32", negative, v)) return false;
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

bool Reader::skip_value() {
  return skip_any();
}

// Recursion is bounded by push().
bool Reader::skip_any() {
  if (!expect_value_start()) return false;
  switch (*p_) {
    case '"': {
      std::string_view unused;
      return scan_string(unused, skip_scratch_);
    }
    case 't':
      return scan_literal("true");
    case 'f':
      return scan_literal("false");
    case 'n':
      return scan_literal("null");
    case '{': {
      ++p_;
      if (!push()) return false;
      std::string_view key;
      while (next_member(key)) {
        if (!skip_any()) return false;
      }
      return ok();
    }
    case '[': {
      ++p_;
      if (!push()) return false;
      while (next_element()) {
        if (!skip_any()) return false;
      }
      return ok();
    }
    default: {
      Number n{};
      if (!scan_number(n)) return false;
      if (n.integer && n.exact) return true;
      double unused;
      return to_double(n, unused);  // a number too large for a double fails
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
  if (failed_) return false;
  skip_ws();
  if (p_ != end_) return fail_at(p_ + 1, "trailing characters");
  return true;
}

}  // namespace nuvek::json
