#include "json/writer.h"

#include <dragonbox/dragonbox.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace nuvek::json {

namespace {

// The shortest round-trip digits d1...dn of a > 0 and kk, with a = 0.d1...dn * 10^kk: straight
// from Dragonbox, which finds them without a search (and, as to_chars does, picks the digits
// nearest to a when several are shortest).
void shortest_digits(double a, char* digits, int& n, int& kk) noexcept {
  auto d = jkj::dragonbox::to_decimal(a, jkj::dragonbox::policy::sign::ignore,
                                      jkj::dragonbox::policy::trailing_zero::remove);
  n = static_cast<int>(std::to_chars(digits, digits + 20, d.significand).ptr - digits);
  kk = d.exponent + n;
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

void Writer::extend(std::size_t n) {
  if (n >= pooled_buffer_min && out_.capacity() < n) {
    std::string bigger = take_buffer(n);
    bigger.resize_and_overwrite(n, [&](char* p, std::size_t size) {
      if (size_ > 0) std::memcpy(p, out_.data(), size_);
      return size;
    });
    // The smaller one is freed, not kept: a text that has outgrown it would not fit it again.
    out_ = std::move(bigger);
    return;
  }
  out_.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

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
  const char* p = s.data();
  const char* end = p + s.size();
  const char* clean_end = skip_unescaped(p, end);
  if (clean_end == end) {  // the usual text: nothing to escape, copied with its quotes at once
    char* o = room(s.size() + 2);
    o[0] = '"';
    if (!s.empty()) std::memcpy(o + 1, p, s.size());
    o[s.size() + 1] = '"';
    size_ += s.size() + 2;
    return;
  }
  put('"');
  // The clean run before the first escape is already known.
  for (const char* run_end = clean_end;; run_end = skip_unescaped(p, end)) {
    put(std::string_view(p, static_cast<std::size_t>(run_end - p)));
    if (run_end == end) break;
    p = run_end + 1;
    auto c = static_cast<unsigned char>(*run_end);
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
