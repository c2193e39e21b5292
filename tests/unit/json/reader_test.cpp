/*
 * Tests json::Reader through its skip, slice, string, number and boolean readers, checking each
 * result and the exact error text with line and column. Every reader call feeds a shared failure
 * state: once a call fails, the first message stays and later calls fail too, which lets a read be
 * chained with && before finish(). Two number tests compare the bits of results against known
 * values and against std::from_chars on random input.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace nuvek::json {
namespace {

// The error of reading one value of any kind and then the end of the text; "" on success.
std::string skip_error(std::string_view text, Mode mode = Mode::text) {
  Reader r(text, mode);
  // finish runs only if the skip succeeded; either failure leaves its message in error(), which is
  // empty on success.
  r.skip_value() && r.finish();
  return r.error();
}

struct SyntaxCase {
  std::string_view text;
  std::string_view error;
};

TEST(Reader, SyntaxErrorsNameTheFaultAndItsPlace) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"[1,\r\n2 3]", "expected `,` or `]` at line 2 column 3"},
      {"{\n  \"a\": [1,\n    2 3]}", "expected `,` or `]` at line 3 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skip_error(c.text), c.error) << c.text;
}

TEST(Reader, ArgumentModeGivesNoPlace) {
  // Argument mode drops the " at line ... column ..." suffix from every message.
  EXPECT_EQ(skip_error("", Mode::argument), "EOF while parsing a value");
  EXPECT_EQ(skip_error("[1 2]", Mode::argument), "expected `,` or `]`");
  EXPECT_EQ(skip_error("{\"a\":1} x", Mode::argument), "trailing characters");
}

TEST(Reader, WellFormedValuesOfEveryKindAreReadOver) {
  for (std::string_view text :
       {"null", " true ", "false", "0", "-1.5e-3", "\"\"", "[]", "{}", "[[], {}, [{}]]",
        "{\"a\": [1, {\"b\": null}], \"c\": \"x\\u00e9\", \"d\": -0}", "\t\r\n 7 \n"}) {
    EXPECT_EQ(skip_error(text), "") << text;
  }
}

TEST(Reader, SkippedValuesAreStillValidated) {
  // Skipping checks numbers, escapes and UTF-8 as strictly as reading does.
  EXPECT_EQ(skip_error("[1, 01]"), "invalid number at line 1 column 6");
  EXPECT_EQ(skip_error("{\"a\": \"\\q\"}"), "invalid escape at line 1 column 9");
  EXPECT_EQ(skip_error("[1e400]"), "number out of range at line 1 column 6");
  EXPECT_EQ(skip_error("[\"a\xff\"]"), "invalid unicode code point at line 1 column 4");
}

TEST(Reader, NestingIsLimited) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(skip_error(ok), "");
  std::string deep = std::string(129, '[') + std::string(129, ']');
  // 128 levels pass; the 129th opening bracket, at column 129, fails.
  EXPECT_EQ(skip_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 129; ++i)
    objects += "{\"a\":";
  // Each "{\"a\":" is five characters, so the 129th brace stands at column 5 * 128 + 1 = 641.
  EXPECT_EQ(skip_error(objects), "recursion limit exceeded at line 1 column 641");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(skip_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

TEST(Reader, SliceAnswersTheValueText) {
  Reader r(R"({"a": [1, {"b": null}], "c" : "x", "d": 2.5e1})");
  std::string_view key, a, c, d;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_member(key));
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(r.slice_value(a));
  ASSERT_TRUE(r.next_member(key));
  ASSERT_TRUE(r.slice_value(c));
  ASSERT_TRUE(r.next_member(key));
  // slice_value keeps the raw text: inner spaces and 2.5e1 stay as written, while spaces around
  // the colon are skipped.
  ASSERT_TRUE(r.slice_value(d));
  // next_member answers false at the closing brace, after which finish still succeeds.
  EXPECT_FALSE(r.next_member(key));
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(a, R"([1, {"b": null}])");
  EXPECT_EQ(c, R"("x")");
  EXPECT_EQ(d, "2.5e1");
}

TEST(Reader, FirstFailureIsKept) {
  Reader r("[1, x, 2]");
  double v = 0;
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element());
  ASSERT_TRUE(r.read_f64(v));
  ASSERT_TRUE(r.next_element());
  EXPECT_FALSE(r.read_f64(v));
  const std::string first = r.error();
  EXPECT_EQ(first, "expected value at line 1 column 5");
  // After a failure every call answers false, fail does not replace the first message, and peek
  // gives '\0'.
  EXPECT_FALSE(r.next_element());
  EXPECT_FALSE(r.fail("later"));
  EXPECT_EQ(r.peek(), '\0');
  EXPECT_FALSE(r.finish());
  EXPECT_EQ(r.error(), first);

  Reader quiet("1", Mode::argument);
  // Failing with an empty message still marks the reader failed.
  EXPECT_FALSE(quiet.fail(""));  // even an empty message is a failure
  EXPECT_FALSE(quiet.ok());
}

// ---- strings ----

std::string read_string_or_error(std::string_view text) {
  Reader r(text);
  std::string s;
  // The string must be the whole text; a decoded value or "error: " plus the first message comes
  // back.
  if (r.read_string(s) && r.finish()) return s;
  return "error: " + r.error();
}

TEST(Reader, StringsDecodeTheirEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4E2D")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00 tail")", "\xF0\x9F\x98\x80 tail"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xE4\xB8\xAD\xE6\x96\x87 text\"", "\xE4\xB8\xAD\xE6\x96\x87 text"},
      {"\"\xE4\xB8\xAD\\n\xF0\x9F\x98\x80\"", "\xE4\xB8\xAD\n\xF0\x9F\x98\x80"},
      {" \"padded\" ", "padded"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(read_string_or_error(text), want) << text;
}

// The scan takes eight bytes at a time: a special byte at any offset must be seen.
TEST(Reader, StringsAreScannedCorrectlyAtEveryOffset) {
  // Offsets 0 to 23 put the special byte at every position of three eight-byte words.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string pad(at, 'x');
    EXPECT_EQ(read_string_or_error("\"" + pad + "\\n" + pad + "\""), pad + "\n" + pad);
    EXPECT_EQ(read_string_or_error("\"" + pad + "\xC3\xA9" + pad + "\""), pad + "\xC3\xA9" + pad);
    // The opening quote is column 1 and the padding takes columns 2 to at + 1, so the bad byte
    // sits at at + 2; at = 3 gives column 5.
    EXPECT_EQ(read_string_or_error("\"" + pad + "\x01\""),
              "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
              "column " +
                  std::to_string(at + 2));
    EXPECT_EQ(read_string_or_error("\"" + pad + "\x80\""),
              "error: invalid unicode code point at line 1 column " + std::to_string(at + 2));
    // At end of text the column is that of the last byte, at + 1.
    EXPECT_EQ(read_string_or_error("\"" + pad),
              "error: EOF while parsing a string at line 1 column " + std::to_string(at + 1));
  }
}

TEST(Reader, BadStringsFailWithTheirPlace) {
  const SyntaxCase cases[] = {
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud800\)", "EOF while parsing a string at line 1 column 8"},
      {"\"a\x01b\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\t\x1f\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xE0\x80\x80\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // > U+10FFFF
      {"\"\xE4\xB8\"", "invalid unicode code point at line 1 column 2"},          // cut short
      {"\"\\n\xE4\"", "invalid unicode code point at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_string_or_error(c.text), "error: " + std::string(c.error)) << c.text;
  }
}

TEST(Reader, KeysWithEscapesAreDecoded) {
  Reader r(R"({"d\u0061te": 1, "x\"y": 2})");
  std::string_view key;
  double v;
  ASSERT_TRUE(r.begin_object());
  // The second argument does not change the key reported: the decoded key comes back in full.
  ASSERT_TRUE(r.next_member(key, "date"));
  EXPECT_EQ(key, "date");
  ASSERT_TRUE(r.read_f64(v));
  // A key that merely starts with the given text is still returned whole.
  ASSERT_TRUE(r.next_member(key, "x"));  // a longer key that starts like the expected one
  EXPECT_EQ(key, "x\"y");
  ASSERT_TRUE(r.read_f64(v));
  EXPECT_FALSE(r.next_member(key));
  EXPECT_TRUE(r.finish());
}

// ---- numbers ----

struct DoubleCase {
  std::string_view text;
  double value;
};

TEST(Reader, NumbersReadAsTheNearestDouble) {
  const DoubleCase cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"1.5", 1.5},
      {"1e2", 100.0},
      {"1E+2", 100.0},
      {"1e-2", 0.01},
      {"0.1", 0.1},
      {"1.0234", 1.0234},
      {"-123.456e-7", -123.456e-7},
      {"9007199254740993", 9007199254740992.0},  // halfway: to even
      {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.30000000000000004", 0.30000000000000004},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0000000000000000000000000001e-300", 0.0},
      {"0e999999", 0.0},
      {"1e-99999999999999999999", 0.0},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    // v starts at 42 so a read that writes nothing is caught; bit_cast makes 0.0 and -0.0 differ.
    double v = 42;
    ASSERT_TRUE(r.read_f64(v) && r.finish()) << c.text << ": " << r.error();
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value)) << c.text;
  }
}

// Every digit count up to 20 and every exponent the quick conversions take, and beyond: the
// result must be the one from_chars, which rounds correctly, gives.
TEST(Reader, NumbersReadAsFromCharsReadsThem) {
  // A fixed seed makes every run check the same 400000 numbers.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 400000; ++i) {
    int digits = 1 + static_cast<int>(rng() % 20);
    // The first digit is 1 to 9, since a leading zero before more digits is outside the grammar.
    std::string text = std::to_string(rng() % 9 + 1);
    for (int d = 1; d < digits; ++d)
      text += static_cast<char>('0' + rng() % 10);
    // point 0 prefixes "0.", and point equal to digits leaves an integer; e.g. digits 3, point 1
    // gives "5.27".
    int point = static_cast<int>(rng() % (digits + 1));
    if (point == 0) {
      text.insert(0, "0.");
    } else if (point < digits) {
      text.insert(static_cast<std::size_t>(point), ".");
    }
    // Exponents run from -40 to 39; the sign is added last, before everything.
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
    if (rng() % 2) text.insert(0, "-");
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    Reader r(text);
    double v = 42;
    ASSERT_TRUE(r.read_f64(v) && r.finish()) << text << ": " << r.error();
    ASSERT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(expected)) << text;
  }
}

std::string f64_error(std::string_view text) {
  Reader r(text);
  double v;
  r.read_f64(v) && r.finish();
  return r.error();
}

TEST(Reader, NumbersOutsideTheGrammarOrRangeFail) {
  const SyntaxCase cases[] = {
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"inf", "expected value at line 1 column 1"},
      {"-inf", "invalid number at line 1 column 2"},
      {"nan", "expected ident at line 1 column 2"},
      {"NaN", "expected value at line 1 column 1"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1.5e3.2", "trailing characters at line 1 column 6"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {"0.001e312", "number out of range at line 1 column 9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f64_error(c.text), c.error) << c.text;
  std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(f64_error(huge), "number out of range at line 1 column 401");
  // 401 digits alone mean 1e400, but the exponent brings it to 1e-100, which reads.
  EXPECT_EQ(f64_error(huge + "e-500"), "");
}

TEST(Reader, NonNumbersInANumberFieldNameWhatWasFound) {
  const SyntaxCase cases[] = {
      {R"("x")", R"(invalid type: string "x", expected f64 at line 1 column 3)"},
      {R"("a\"b")", R"(invalid type: string "a\"b", expected f64 at line 1 column 6)"},
      {"null", "invalid type: null, expected f64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected f64 at line 1 column 5"},
      {"[1]", "invalid type: sequence, expected f64 at line 1 column 1"},
      {" {}", "invalid type: map, expected f64 at line 1 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f64_error(c.text), c.error) << c.text;
}

// Integers beyond 64 bits and numbers with a fraction or exponent are floating point (invalid
// type); integers of the wrong sign or size are invalid values.
struct IntegerCase {
  std::string_view text;
  std::string_view error;  // "" when it reads
  // Signed values are stored by their two's-complement bits, so -7 becomes 2^64 - 7.
  uint64_t bits = 0;       // the value read, as unsigned bits
};

template <class T>
void check_integers(bool (Reader::*read)(T&), std::initializer_list<IntegerCase> cases) {
  for (const auto& c : cases) {
    Reader r(c.text);
    T v{};
    bool ok = (r.*read)(v) && r.finish();
    EXPECT_EQ(r.error(), c.error) << c.text;
    // The value is checked only for cases expected to read.
    if (ok && c.error.empty()) {
      EXPECT_EQ(static_cast<uint64_t>(v), c.bits) << c.text;
    }
  }
}

TEST(Reader, SignedIntegers) {
  check_integers<int64_t>(
      &Reader::read_i64,
      {
          {"0", "", 0},
          {"-7", "", static_cast<uint64_t>(int64_t{-7})},
          {"9223372036854775807", "", 9223372036854775807ULL},
          {"-9223372036854775808", "", 1ULL << 63},
          {"9223372036854775808",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
          {"18446744073709551615",
           "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
          {"-9223372036854775809",
           "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column "
           "20"},
          {"18446744073709551616",
           "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column "
           "20"},
          {"5.0", "invalid type: floating point `5.0`, expected i64 at line 1 column 3"},
          {"1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
          {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
          {R"("5")", R"(invalid type: string "5", expected i64 at line 1 column 3)"},
          {"true", "invalid type: boolean `true`, expected i64 at line 1 column 4"},
          {"null", "invalid type: null, expected i64 at line 1 column 4"},
          {"01", "invalid number at line 1 column 2"},
          {"1e400", "number out of range at line 1 column 5"},
      });
}

TEST(Reader, UnsignedIntegers) {
  check_integers<uint64_t>(
      &Reader::read_u64,
      {
          {"0", "", 0},
          {"18446744073709551615", "", 18446744073709551615ULL},
          {"18446744073709551616",
           "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
           "20"},
          {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
          {"-9223372036854775808",
           "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
          {"3.0", "invalid type: floating point `3.0`, expected u64 at line 1 column 3"},
      });
  check_integers<uint32_t>(
      &Reader::read_u32,
      {
          {"4294967295", "", 4294967295ULL},
          {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
          {"18446744073709551615",
           "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 20"},
          {"99999999999999999999",
           "invalid type: floating point `1e20`, expected u32 at line 1 column 20"},
          {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      });
}

TEST(Reader, Booleans) {
  for (auto [text, want] : {std::pair{"true", true}, std::pair{" false", false}}) {
    Reader r(text);
    // v starts opposite to the expected value so the read must write it.
    bool v = !want;
    EXPECT_TRUE(r.read_bool(v) && r.finish());
    EXPECT_EQ(v, want);
  }
  Reader r("1");
  bool v;
  EXPECT_FALSE(r.read_bool(v));
  EXPECT_EQ(r.error(), "invalid type: integer `1`, expected a boolean at line 1 column 1");
}

}  // namespace
}  // namespace nuvek::json
