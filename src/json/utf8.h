#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvek::json {

// Length of the valid UTF-8 sequence at p (first byte >= 0x80) and its code point; 0 if invalid.
// Inline: the reader validates every non-ASCII character of every string with it.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end,
                                 uint32_t* code_point = nullptr) noexcept {
  // The well-formed sequences: the first byte gives the length and the range of the second
  // byte, which rules out overlong forms, surrogates and code points above U+10FFFF.
  unsigned char c = p[0];
  std::size_t n;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c < 0xC2) {
    return 0;
  } else if (c < 0xE0) {
    n = 2;
  } else if (c < 0xF0) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c < 0xF5) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if (code_point) {
    uint32_t cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i)
      cp = (cp << 6) | (p[i] & 0x3F);
    *code_point = cp;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) noexcept;

// Unicode White_Space characters.
bool is_unicode_space(uint32_t cp) noexcept;

// `s` without Unicode white space at either end (s must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view s) noexcept;

}  // namespace nuvek::json
