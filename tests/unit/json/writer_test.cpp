// The writer: compact and indented layouts byte for byte, string escapes, the number layout,
// and that what is written reads back the same.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "test_records.h"

namespace nuvek::json {
namespace {

using samples::Empty;
using samples::Point;
using samples::Sample;

// This is the same record as in the reader tests, with every field set off its default.
const Sample full{"a", "n", 1.5, 2, 7, {{"2024-01-02", 1.25}, {"2024-01-03", 1.5}}};

TEST(Writer, CompactHasNothingBetweenTokens) {
  EXPECT_EQ(write_compact(full),
            R"({"name":"a","note":"n","value":1.5,"count":2,"level":7,"points":[)"
            R"({"date":"2024-01-02","nav":1.25},{"date":"2024-01-03","nav":1.5}]})");
  // A default record shows the empty layouts: note as null, doubles with a decimal point (0.0),
  // level at its initializer 3, and an empty array.
  EXPECT_EQ(write_compact(Sample{}),
            R"({"name":"","note":null,"value":0.0,"count":0,"level":3,"points":[]})");
  EXPECT_EQ(write_compact(std::vector<Empty>{{}, {}}), "[{},{}]");
}

TEST(Writer, IndentedUsesTwoSpacesPerLevel) {
  EXPECT_EQ(write_indented(full),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"note\": \"n\",\n"
            "  \"value\": 1.5,\n"
            "  \"count\": 2,\n"
            "  \"level\": 7,\n"
            "  \"points\": [\n"
            "    {\n"
            "      \"date\": \"2024-01-02\",\n"
            "      \"nav\": 1.25\n"
            "    },\n"
            "    {\n"
            "      \"date\": \"2024-01-03\",\n"
            "      \"nav\": 1.5\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty containers stay on their key's line; nothing follows the last brace.
  EXPECT_EQ(write_indented(Sample{}),
            "{\n"
            "  \"name\": \"\",\n"
            "  \"note\": null,\n"
            "  \"value\": 0.0,\n"
            "  \"count\": 0,\n"
            "  \"level\": 3,\n"
            "  \"points\": []\n"
            "}");
  // Nested arrays indent one more level each, while an empty inner array stays as [] on its own
  // element line.
  EXPECT_EQ(write_indented(std::vector<std::vector<double>>{{1}, {}, {2, 3}}),
            "[\n  [\n    1.0\n  ],\n  [],\n  [\n    2.0,\n    3.0\n  ]\n]");
  EXPECT_EQ(write_indented(std::vector<Empty>{{}, {}}), "[\n  {},\n  {}\n]");
  EXPECT_EQ(write_indented(Empty{}), "{}");
  EXPECT_EQ(write_indented(std::vector<Point>{}), "[]");
  EXPECT_EQ(write_indented(std::string("x")), "\"x\"");
}

TEST(Writer, RawValuesAndScalarsTakeTheirPlace) {
  for (bool indented : {false, true}) {
    // Writer builds output through explicit calls, with key before each member value and raw
    // inserting its text unchanged. The extremes of int64 and uint64 must print in full in both
    // layouts.
    Writer w(indented);
    w.begin_object();
    w.key("a");
    w.raw("[1,2]");
    w.key("b");
    w.null();
    w.key("c");
    w.boolean(true);
    w.key("d");
    w.integer(std::numeric_limits<int64_t>::min());
    w.key("e");
    w.unsigned_integer(std::numeric_limits<uint64_t>::max());
    w.end_object();
    EXPECT_EQ(w.str(), indented ? "{\n  \"a\": [1,2],\n  \"b\": null,\n  \"c\": true,\n"
                                  "  \"d\": -9223372036854775808,\n"
                                  "  \"e\": 18446744073709551615\n}"
                                : R"({"a":[1,2],"b":null,"c":true,"d":-9223372036854775808,)"
                                  R"("e":18446744073709551615})");
  }
}

TEST(Writer, StringsEscapeQuotesBackslashesAndControls) {
  std::string s = "q\"b\\s\b\t\n\f\r";
  s += '\0';
  s += "\x01\x1f\x7f\xE4\xB8\xAD/";
  EXPECT_EQ(write_compact(s), R"("q\"b\\s\b\t\n\f\r\u0000\u0001\u001f)"
                              "\x7f\xE4\xB8\xAD/\"");
  EXPECT_EQ(write_compact(std::string()), "\"\"");
  Writer w;
  w.begin_object();
  w.key("k\"\n");
  w.string("v");
  w.end_object();
  EXPECT_EQ(w.str(), R"({"k\"\n":"v"})");
}

TEST(Writer, StringsReadBackUnchanged) {
  // A fixed seed makes any failing string recur on every run.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, 0x10FFFF);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // One pick in three is ASCII so that quotes, backslashes and controls appear often; the rest
      // range over all code points.
      uint32_t cp = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 0x80) : pick(rng);
      // Surrogates have no UTF-8 form, so they are skipped and the string comes out a little
      // shorter.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      // Standard UTF-8 encoding by range: for example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
      // 0xA9.
      if (cp < 0x80) {
        s += static_cast<char>(cp);
      } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    std::string back;
    std::string error;
    ASSERT_TRUE(read_text(write_compact(s), back, error)) << error;
    ASSERT_EQ(back, s);
  }
}

struct NumberCase {
  double value;
  std::string_view text;
};

TEST(Writer, NumbersAreShortestWithTheirOwnLayout) {
  // Numbers use the shortest round-trip digits, always with a point or an exponent. Notation is
  // plain while 1e-5 <= |v| < 1e16 and otherwise uses an exponent with no plus sign or padding;
  // non-finite values become null. 9007199254740993.0 is not a double, so the literal is already
  // 9007199254740992.
  const NumberCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {2000.0, "2000.0"},
      {100000.0, "100000.0"},
      {1234567.125, "1234567.125"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e21, "1e21"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(Writer, NonFiniteNumbersAreWrittenAsNull) {
  Point p{"d", std::nan("")};
  EXPECT_EQ(write_compact(p), R"({"date":"d","nav":null})");
  EXPECT_EQ(write_indented(p), "{\n  \"date\": \"d\",\n  \"nav\": null\n}");
}

void expect_round_trip(double v) {
  // 32 bytes hold the longest form, such as -2.2250738585072014e-308 at 24 characters; the length
  // check guards that.
  char buf[32];
  std::size_t n = format_double(v, buf);
  ASSERT_LE(n, sizeof buf);
  std::string_view text(buf, n);
  Reader r(text);
  double back = 0;
  // finish must also succeed, so the reader has to consume the whole text.
  ASSERT_TRUE(r.read_f64(back) && r.finish()) << text << ": " << r.error();
  // Bits are compared rather than values, so a lost sign on -0.0 or a one-ulp change fails.
  ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
}

TEST(Writer, EveryFiniteDoubleReadsBackToTheSameBits) {
  std::mt19937_64 rng(20240102);
  for (int i = 0; i < 300000; ++i) {
    // Random 64-bit patterns cover all exponents. NaN and infinities are left out because they are
    // written as null.
    double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) expect_round_trip(v);
  }
  // Values like the ones stored: prices and money with few decimals, and small integers.
  std::uniform_int_distribution<int64_t> mantissa(-99999999, 99999999);
  for (int i = 0; i < 100000; ++i) {
    // These are decimal values like 12345678 / 10^3 = 12345.678, with 0 to 8 places.
    expect_round_trip(static_cast<double>(mantissa(rng)) /
                      std::pow(10.0, static_cast<int>(rng() % 9)));
  }
  for (double v : {0.0, -0.0, 5e-324, -5e-324, 1e308, 1.7976931348623157e308, 1e-5, 1e16, 1e22,
                   1e23, 9007199254740993.0, 0.1 + 0.2}) {
    expect_round_trip(v);
  }
}

// The significant digits of a number text: no sign, point, exponent or leading and trailing
// zeros.
std::string significant_digits(std::string_view text) {
  // For "-0.00150", the sign, point and leading zeros are skipped, giving 150, and the trailing 0
  // is dropped, leaving 15; "1.5e-7" also gives 15.
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
  return digits;
}

// Values with few decimals take a quicker path than the general shortest-digits search; both
// must give the digits of the standard shortest form.
TEST(Writer, NumbersHaveTheStandardShortestDigits) {
  std::mt19937_64 rng(99);
  auto check = [](double v) {
    char sci[40];
    // std::to_chars in scientific form gives the shortest digits that read back exactly, and 40
    // bytes hold any such text.
    auto end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    std::string ours = format_double(v);
    ASSERT_EQ(significant_digits(ours), significant_digits(std::string_view(sci, end - sci)))
        << ours;
    double a = std::fabs(v);
    // This is the layout rule: an exponent appears exactly when |v| is below 1e-5 or at least
    // 1e16.
    ASSERT_EQ(ours.find('e') == std::string::npos, a >= 1e-5 && a < 1e16) << ours;
  };
  for (int i = 0; i < 200000; ++i) {
    int decimals = static_cast<int>(rng() % 12);
    auto m = static_cast<int64_t>(rng() % 100000000000ULL) - 50000000000LL;
    check(static_cast<double>(m) / std::pow(10.0, decimals));
    // rng() >> 11 leaves 53 bits, which a double holds exactly. Scaling by 2^-k for k in 0..79
    // gives exact binary fractions with long decimal expansions.
    check(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
  }
  // These are values at and just under the 1e-5 and 1e16 layout limits, and decimals that are not
  // exact in binary.
  for (double v : {1e-5, 9.999999999999999e-6, 1e15, 999999999999999.9, 1125899906842624.0, 0.1,
                   0.2, 0.3, 2.675, 1.005, 4.35, 0.07, 1e-4 * 3, 123456.789e-3}) {
    check(v);
  }
}

TEST(Writer, RecordsReadBackEqual) {
  for (const Sample& s :
       {full, Sample{}, Sample{"x\n\"", std::nullopt, -0.0, -5, 0, {{"", 1e-7}}}}) {
    for (const std::string& text : {write_compact(s), write_indented(s)}) {
      Sample back;
      std::string error;
      ASSERT_TRUE(read_text(text, back, error)) << error;
      EXPECT_EQ(back, s) << text;
      // -0.0 equals 0.0 under ==, so the sign is checked on its own.
      EXPECT_EQ(std::signbit(back.value), std::signbit(s.value));
    }
  }
}

}  // namespace
}  // namespace nuvek::json
