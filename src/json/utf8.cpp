/*
 * Checks that text is UTF-8 and trims Unicode white space from both ends of it. Any byte that does
 * not start a well-formed sequence decodes as one byte of U+FFFD, which is not a space, so
 * trimming stops there.
 */
#include "json/utf8.h"

namespace nuvek::json {

bool is_valid_utf8(std::string_view s) noexcept {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  while (p < end) {
    // ASCII is taken here, since utf8_sequence expects a first byte of at least 0x80.
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

bool is_unicode_space(uint32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

namespace {

// Decodes the code point that starts at `p`; 1 byte for anything that is not valid UTF-8.
uint32_t decode_at(const unsigned char* p, const unsigned char* end, std::size_t& len) noexcept {
  if (*p < 0x80) {
    len = 1;
    return *p;
  }
  uint32_t cp = 0xFFFD;
  len = utf8_sequence(p, end, &cp);
  // A failed decode still advances by one byte, so the trimming loops always make progress.
  if (len == 0) len = 1;
  return cp;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) noexcept {
  auto b = reinterpret_cast<const unsigned char*>(s.data());
  auto e = b + s.size();
  while (b < e) {
    std::size_t len;
    if (!is_unicode_space(decode_at(b, e, len))) break;
    b += len;
  }
  while (e > b) {
    // Step back to the start of the last code point.
    const unsigned char* q = e - 1;
    // At most three continuation bytes are stepped over, because a sequence has at most four
    // bytes.
    while (q > b && (*q & 0xC0) == 0x80 && e - q < 4)
      --q;
    std::size_t len;
    uint32_t cp = decode_at(q, e, len);
    // For "a\xC2\xA0", q lands on 0xC2, which decodes to U+00A0 of length 2 and ends at e, so it
    // is trimmed. A stray continuation byte stops the trimming instead.
    if (q + len != e || !is_unicode_space(cp)) break;
    e = q;
  }
  return {reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b)};
}

}  // namespace nuvek::json
