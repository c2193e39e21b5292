/*
 * Checks three UTF-8 helpers against tables of cases: trimming Unicode white space from both ends,
 * validating byte sequences, and decoding one sequence to a code point with its length.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvek::json {
namespace {

// Trimming stops at the first byte from each end that is not part of a white-space sequence.
// Invalid or cut-short bytes therefore remain and shield any space behind them, as in "x \xA0".
TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n\v\fabc \t", "abc"},
      {"a b", "a b"},
      {"   ", ""},
      {"\xE3\x80\x80\xE5\x9F\xBA\xE9\x87\x91\xE3\x80\x80", "\xE5\x9F\xBA\xE9\x87\x91"},  // U+3000
      {"\xC2\xA0x\xC2\xA0", "x"},                                  // no-break space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},                  // U+0085, U+2028, U+2029
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // zero-width, BOM: not space
      {"\xE3\x80\x80\xE3\x80\x80", ""},
      // Bytes that are not UTF-8 are kept, and trimming stops at them.
      {"\xFFx\xFF", "\xFFx\xFF"},
      {" \x80 ", "\x80"},
      {"x \xA0", "x \xA0"},
      {"\x80\x80\x80", "\x80\x80\x80"},
      {"x\xE3\x80", "x\xE3\x80"},  // a cut-short ideographic space
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(trim_unicode_space(in), out) << in;
}

// Validity covers the whole string: besides the labelled overlong, surrogate and out-of-range
// forms, sequences cut short at the end must also fail.
TEST(Utf8, ValidatesSequences) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xED\xBF\xBF", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"a\xC3", false},
      {"\xE4\xB8", false},
      {"\xE4\x41\xAD", false},
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, DecodesCodePoints) {
  const std::pair<std::string_view, uint32_t> cases[] = {
      {"\xC2\x80", 0x80},       {"\xDF\xBF", 0x7FF},           {"\xE0\xA0\x80", 0x800},
      {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& [text, cp] : cases) {
    // utf8_sequence works on unsigned bytes between a start and an end pointer, so the view's
    // chars are reinterpreted in place.
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    uint32_t got = 0;
    // The call must consume the whole case, returning its byte count, and store the code point
    // through the out pointer.
    EXPECT_EQ(utf8_sequence(p, p + text.size(), &got), text.size());
    EXPECT_EQ(got, cp);
  }
}

}  // namespace
}  // namespace nuvek::json
