#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nuvek::json {

std::size_t format_double(double v, char* out) noexcept {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  char* o = out;
  if (v == 0) {
    if (std::signbit(v)) *o++ = '-';
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  // Shortest round-trip digits d1.d2...dnE, laid out as we write numbers.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* s = sci;
  if (*s == '-') {
    *o++ = '-';
    ++s;
  }
  char digits[20];
  int n = 0;
  const char* q = s;
  for (; q < res.ptr && *q != 'e'; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exponent = 0;
  std::from_chars(q + 1 + (q[1] == '+'), res.ptr, exponent);
  int kk = exponent + 1;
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

void Writer::key(std::string_view k) {
  separate();
  append_string(k);
  if (indented_) {
    out_ += ": ";
  } else {
    out_ += ':';
  }
  after_key_ = true;
}

void Writer::number(double v) {
  separate();
  char buf[32];
  out_.append(buf, format_double(v, buf));
}

void Writer::integer(int64_t v) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::unsigned_integer(uint64_t v) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::append_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
      ++p;
    out_.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(esc, 6);
      }
    }
  }
  out_ += '"';
}

}  // namespace nuvek::json
