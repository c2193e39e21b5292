/*
 * Pins down the exact text of a log line and two helpers. format_line renders a UTC time stamp in
 * microseconds, a five-wide level, the target, the message and key=value fields, optionally
 * wrapped in ANSI colour codes. file_name derives the day file's name from the UTC date, and
 * no_color decides from an environment value whether colours are off. Every expectation is a whole
 * string, so any change in spacing or escaping fails a case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "logging.h"

namespace nuvek::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed instant, 08:00:00.123456 UTC, shared by the cases so their stamps read the same.
constexpr auto morning = sys_days{2026y / 12 / 14} + 8h + 123456us;

// A Display value is written bare, without quotes or escaping, so each backslash in the path stays
// single.
TEST(LogLine, StartUpLineReadsByteForByte) {
  EXPECT_EQ(
      format_line(morning, Level::info, "nuvek_lib", "文件日志已启用",
                  {{"path", Display{"C:\\Users\\user\\AppData\\Roaming\\nuvek\\logs"}}}, false),
      "2026-12-14T08:00:00.123456Z  INFO nuvek_lib: 文件日志已启用 "
      "path=C:\\Users\\user\\AppData\\Roaming\\nuvek\\logs\n");
}

// Shorter names are padded on the left, so INFO and WARN gain a leading blank and the text after
// the level lines up.
TEST(LogLine, LevelsAreFiveCharactersWide) {
  struct Case {
    Level level;
    const char* text;
  };
  for (auto [level, text] :
       {Case{Level::trace, "TRACE"}, Case{Level::debug, "DEBUG"}, Case{Level::info, " INFO"},
        Case{Level::warn, " WARN"}, Case{Level::error, "ERROR"}}) {
    EXPECT_EQ(format_line(morning, level, "t", "m", {}, false),
              std::string("2026-12-14T08:00:00.123456Z ") + text + " t: m\n");
  }
}

// Sub-microsecond parts are cut, not rounded: 23:59:59.999999999 stays on the same day, and one
// nanosecond before the epoch reads 1969-12-31T23:59:59.999999, so truncation goes toward earlier
// time rather than toward zero.
TEST(LogLine, TimeStampIsUtcMicrosecondsTruncated) {
  struct Case {
    system_clock::time_point time;
    const char* stamp;
  };
  const Case cases[] = {
      {sys_days{2026y / 12 / 14} + 23h + 59min + 59s + 999999999ns, "2026-12-14T23:59:59.999999Z"},
      {sys_days{2027y / 1 / 1}, "2027-01-01T00:00:00.000000Z"},
      {sys_days{1970y / 1 / 1} - 1ns, "1969-12-31T23:59:59.999999Z"},
      {sys_days{2024y / 2 / 29} + 7us, "2024-02-29T00:00:00.000007Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(c.time, Level::warn, "x", "y", {}, false),
              std::string(c.stamp) + "  WARN x: y\n");
  }
}

TEST(LogLine, FieldValues) {
  struct Case {
    const char* expected;
    Field field;
  };
  const Case cases[] = {
      {R"(op="sell_simulation_holding")", {"op", "sell_simulation_holding"}},
      {R"(s="")", {"s", ""}},
      {R"(s="a \"b\" c\\d")", {"s", R"(a "b" c\d)"}},
      {R"(s="1\n2\r3\t4\0")", {"s", std::string_view("1\n2\r3\t4\0", 8)}},
      {R"(s="\u{1b}[31m\u{7f}")", {"s", "\x1b[31m\x7f"}},
      {R"(s="基金")", {"s", "基金"}},
      {R"(p=/a b/"c")", {"p", Display{"/a b/\"c\""}}},
      {"ms=12", {"ms", int64_t{12}}},
      {"n=-9223372036854775808", {"n", std::numeric_limits<int64_t>::min()}},
      {"u=18446744073709551615", {"u", std::numeric_limits<uint64_t>::max()}},
      {"i=7", {"i", 7}},
      {"x=1.5", {"x", 1.5}},
      {"x=0.1", {"x", 0.1}},
      {"b=true", {"b", true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(morning, Level::info, "t", "", {c.field}, false),
              std::string("2026-12-14T08:00:00.123456Z  INFO t: ") + c.expected + "\n");
  }
}

// An empty message puts the first field right after the colon and blank, and a line with neither
// message nor fields still keeps that trailing blank.
TEST(LogLine, MessageAndFieldsAreSeparatedByOneBlank) {
  const std::string stamp = "2026-12-14T08:00:00.123456Z  INFO nuvek_timing: ";
  EXPECT_EQ(format_line(morning, Level::info, "nuvek_timing", "", {{"op", "x"}, {"ms", 3u}}, false),
            stamp + "op=\"x\" ms=3\n");
  EXPECT_EQ(format_line(morning, Level::info, "nuvek_timing", "done", {{"op", "x"}}, false),
            stamp + "done op=\"x\"\n");
  EXPECT_EQ(format_line(morning, Level::info, "nuvek_timing", "", {}, false), stamp + "\n");
}

// INFO is green and ERROR red, the target is dim and field names are italic, each closed by a
// reset; the stamp, message and values stay plain.
TEST(LogLine, ColourCodesWrapLevelTargetAndFieldNames) {
  EXPECT_EQ(format_line(morning, Level::info, "nuvek_lib", "m", {{"a", 1}, {"b", "x"}}, true),
            "2026-12-14T08:00:00.123456Z \x1b[32m INFO\x1b[0m \x1b[2mnuvek_lib\x1b[0m: m "
            "\x1b[3ma\x1b[0m=1 \x1b[3mb\x1b[0m=\"x\"\n");
  EXPECT_EQ(format_line(morning, Level::error, "t", "m", {}, true),
            "2026-12-14T08:00:00.123456Z \x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m: m\n");
}

// The name follows the UTC date, so the last microsecond of a day still maps to that day.
TEST(LogFileName, IsTheUtcDate) {
  EXPECT_EQ(file_name(morning), "nuvek.2026-12-14");
  EXPECT_EQ(file_name(sys_days{2026y / 12 / 14} + 23h + 59min + 59s + 999999us),
            "nuvek.2026-12-14");
  EXPECT_EQ(file_name(sys_days{2026y / 12 / 15}), "nuvek.2026-12-15");
}

// Any non-empty value that is valid UTF-8 turns colours off, even 0; an unset, empty or malformed
// value leaves them on.
TEST(NoColor, OnlyNonEmptyTextTurnsColoursOff) {
  EXPECT_FALSE(no_color(nullptr));
  EXPECT_FALSE(no_color(""));
  EXPECT_FALSE(no_color("\xff"));          // not readable as text
  EXPECT_FALSE(no_color("a\xc3"));         // cut-off sequence
  EXPECT_FALSE(no_color("\xed\xa0\x80"));  // surrogate
  EXPECT_TRUE(no_color("1"));
  EXPECT_TRUE(no_color("0"));
  EXPECT_TRUE(no_color("是"));
}

}  // namespace
}  // namespace nuvek::log
