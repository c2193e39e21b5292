#include "json/writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace nuvek::json {

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The shortest digits of a > 0 for the usual values with few decimals (money, NAVs, scores),
// without the general search: the first k for which a * 10^k rounds to an integer m with
// m / 10^k == a. While the gap to the next double, scaled by 10^k, is below 0.5, at most one
// integer lies in a's rounding interval and a * 10^k is close enough to it to round to it, so
// the first such m is the shortest and the nearest. Sets the digits of m without trailing zeros,
// their count n and kk, the digits before the decimal point; false when it cannot tell.
bool few_decimals(double a, char* digits, int& n, int& kk) noexcept {
  if (!(a >= 1e-5 && a < 1e15)) return false;
  double gap = std::nextafter(a, HUGE_VAL) - a;
  for (int k = 0; k < 16; ++k) {
    double scaled = a * powers_of_ten[k];
    double width = gap * powers_of_ten[k];
    if (scaled >= 0x1p50 || width >= 0.5) return false;
    auto m = static_cast<uint64_t>(scaled + 0.5);
    double md = static_cast<double>(m);
    if (std::fabs(scaled - md) > 2 * width || md / powers_of_ten[k] != a) continue;
    if (k > 0 && m % 10 == 0) return false;  // a shorter form was passed over
    int length = static_cast<int>(std::to_chars(digits, digits + 20, m).ptr - digits);
    n = length;
    while (n > 1 && digits[n - 1] == '0')
      --n;
    kk = length - k;
    return true;
  }
  return false;
}

// The shortest round-trip digits d1...dn of a > 0 and kk, with a = 0.d1...dn * 10^kk.
void shortest_digits(double a, char* digits, int& n, int& kk) noexcept {
  if (few_decimals(a, digits, n, kk)) return;
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
  const char* q = sci;
  n = 0;
  for (; q < res.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exponent = 0;
  std::from_chars(q + 1 + (q[1] == '+'), res.ptr, exponent);
  kk = exponent + 1;
}

}  // namespace

std::size_t format_double(double v, char* out) noexcept {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  char* o = out;
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  char digits[20];
  int n = 0;
  int kk = 0;
  shortest_digits(std::fabs(v), digits, n, kk);
  // Laid out as we write numbers.
  if (n <= kk && kk <= 16) {
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    std::memset(o, '0', static_cast<std::size_t>(kk - n));
    o += kk - n;
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk < n) {
    std::memcpy(o, digits, static_cast<std::size_t>(kk));
    o += kk;
    *o++ = '.';
    std::memcpy(o, digits + kk, static_cast<std::size_t>(n - kk));
    o += n - kk;
  } else if (-5 < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::string format_double(double v) {
  char buf[32];
  return std::string(buf, format_double(v, buf));
}

namespace {

// Bit 7 set in each byte of `v` that must be escaped: '"', '\\' or a control character. Borrows
// can mark bytes above the first such byte too; only the lowest mark is used.
inline uint64_t needs_escape(uint64_t v) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  uint64_t quote = v ^ (ones * '"');
  uint64_t slash = v ^ (ones * '\\');
  return (((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((v - ones * 0x20) & ~v)) & highs;
}

// The first byte in [p, end) that must be escaped, or end.
inline const char* skip_unescaped(const char* p, const char* end) noexcept {
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if (uint64_t marks = needs_escape(v)) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
    ++p;
  return p;
}

}  // namespace

void Writer::grow(std::size_t n) {
  extend(std::max(out_.size() * 2, size_ + n + 256));
}

void Writer::key(std::string_view k) {
  separate();
  append_string(k);
  put(indented_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::number(double v) {
  separate();
  size_ += format_double(v, room(32));
}

void Writer::integer(int64_t v) {
  separate();
  char* p = room(24);
  size_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void Writer::unsigned_integer(uint64_t v) {
  separate();
  char* p = room(24);
  size_ += static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void Writer::append_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  put('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* run = p;
    p = skip_unescaped(p, end);
    put(std::string_view(run, static_cast<std::size_t>(p - run)));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\t':
        put("\\t");
        break;
      case '\n':
        put("\\n");
        break;
      case '\f':
        put("\\f");
        break;
      case '\r':
        put("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(std::string_view(esc, 6));
      }
    }
  }
  put('"');
}

}  // namespace nuvek::json
