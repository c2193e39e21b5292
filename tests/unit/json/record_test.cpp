// Reading records: object and array forms, exact and unknown keys, duplicates, missing fields,
// defaults, field value types, and the places in messages.
#include "json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_records.h"

namespace nuvek::json {
namespace {

using samples::Empty;
using samples::Point;
using samples::Sample;

// Reads into a value-initialized T. A failed read records a non-fatal failure showing the text and
// message, and the value is still returned so the caller's comparison also runs.
template <class T>
T read_ok(std::string_view text, Mode mode = Mode::text) {
  T v{};
  std::string error;
  EXPECT_TRUE(read_text(text, v, error, mode)) << text << ": " << error;
  return v;
}

// Returns the reader's message, or the sentinel "read without error" when the read succeeds, so an
// EXPECT_EQ against an expected message fails and shows that the text was accepted.
template <class T>
std::string read_error(std::string_view text, Mode mode = Mode::text) {
  T v{};
  std::string error;
  if (read_text(text, v, error, mode)) return "read without error";
  return error;
}

// Every field is set off its default (note present, level 7 rather than 3, two points), so both
// the object and array spellings must fill each member to compare equal.
const Sample full{"a", "n", 1.5, 2, 7, {{"2024-01-02", 1.25}, {"2024-01-03", 1.5}}};

TEST(Record, ReadsTheObjectForm) {
  EXPECT_EQ(read_ok<Sample>(R"({"name":"a","note":"n","value":1.5,"count":2,"level":7,)"
                            R"("points":[{"date":"2024-01-02","nav":1.25},)"
                            R"({"date":"2024-01-03","nav":1.5}]})"),
            full);
  // Indented text, keys in another order, a point in its array form.
  EXPECT_EQ(read_ok<Sample>("{\n  \"points\": [\n    [\"2024-01-02\", 1.25],\n"
                            "    {\"nav\": 1.5, \"date\": \"2024-01-03\"}\n  ],\n"
                            "  \"level\": 7, \"count\": 2, \"value\": 1.5,\n"
                            "  \"note\": \"n\", \"name\": \"a\"\n}\n"),
            full);
}

TEST(Record, ReadsTheArrayForm) {
  // The array form takes elements in the order of the Describe field list: name, note, value,
  // count, level, points. A point inside may itself use either form.
  EXPECT_EQ(read_ok<Sample>(R"(["a", "n", 1.5, 2, 7, [["2024-01-02", 1.25], )"
                            R"({"date": "2024-01-03", "nav": 1.5}]])"),
            full);
  // Left-out trailing fields take their defaults; the optional one is absent when null.
  Sample short_form = read_ok<Sample>(R"(["a", null, 1.5, 2])");
  // Four elements fill name through count, so level keeps its initializer 3 and points stays
  // empty.
  EXPECT_EQ(short_form, (Sample{"a", std::nullopt, 1.5, 2, 3, {}}));
  EXPECT_EQ(read_ok<Empty>("[]"), Empty{});
  EXPECT_EQ(read_ok<Empty>("{}"), Empty{});
}

TEST(Record, UnknownKeysAreReadOverAndIgnored) {
  Point plain = read_ok<Point>(R"({"date":"d","nav":2})");
  // Skipped values may be nested containers, and a key repeated or differing only in case is just
  // another unknown key.
  EXPECT_EQ(read_ok<Point>(R"({"x":1,"date":"d","extra":{"deep":[1,{"y":null}]},"nav":2,"z":"")"
                           R"(,"Date":"ignored"})"),
            plain);
  // Keys match exactly: a key with another case is just unknown.
  EXPECT_EQ(read_error<Point>(R"({"Date":"d","nav":2})"),
            "missing field `date` at line 1 column 20");
  // Escaped keys are matched by what they decode to.
  EXPECT_EQ(read_ok<Point>(R"({"d\u0061te":"d","nav":2})"), plain);
}

TEST(Record, UnknownValuesMustStillBeValidJson) {
  // Unknown values are still parsed in full. The column names the character where parsing stops,
  // here the 1 after a leading zero at column 21; in the next cases it is the last digit of 1e400
  // and the x after the backslash.
  EXPECT_EQ(read_error<Point>(R"({"date":"d","x":[1,01],"nav":2})"),
            "invalid number at line 1 column 21");
  EXPECT_EQ(read_error<Point>(R"({"x":1e400,"date":"d","nav":2})"),
            "number out of range at line 1 column 10");
  EXPECT_EQ(read_error<Point>(R"({"x":"\x","date":"d","nav":2})"),
            "invalid escape at line 1 column 8");
}

TEST(Record, ARepeatedKeyFailsWhenItIsMet) {
  // A duplicate is caught as soon as its key is read. Column 19 in the first case is the colon
  // after the second "date", before its value, which is why it wins over a wrong type or a missing
  // field.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"date":"d","date":"d","nav":1})", "duplicate field `date` at line 1 column 19"},
      {R"({"nav":1,"date":"d","nav":1})", "duplicate field `nav` at line 1 column 26"},
      // before the wrong type of the second value and before a missing field
      {R"({"date":"d","date":5})", "duplicate field `date` at line 1 column 19"},
      {R"({"nav":1,"x":0,"nav":1})", "duplicate field `nav` at line 1 column 21"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(read_error<Point>(text), error) << text;
  // Repeated unknown keys are no fault.
  EXPECT_EQ(read_ok<Point>(R"({"x":1,"x":2,"date":"d","nav":1})"), (Point{"d", 1}));
}

TEST(Record, MissingFieldsTakeTheirDefaultOrFailInDeclarationOrder) {
  // Required fields are checked at the closing brace and named in declaration order, so name is
  // reported even when later fields are present. The column is that brace: 2 here and 21 in the
  // next case.
  EXPECT_EQ(read_error<Sample>("{}"), "missing field `name` at line 1 column 2");
  EXPECT_EQ(read_error<Sample>(R"({"count":1,"value":2})"),
            "missing field `name` at line 1 column 21");
  EXPECT_EQ(read_error<Sample>(R"({"name":"a","count":1})"),
            "missing field `value` at line 1 column 22");
  EXPECT_EQ(read_error<Point>(R"({"date":"d"})"), "missing field `nav` at line 1 column 12");
  // The optional note, the level and the points may be left out.
  EXPECT_EQ(read_ok<Sample>(R"({"name":"a","value":1,"count":2})"),
            (Sample{"a", std::nullopt, 1, 2, 3, {}}));
}

TEST(Record, FieldValuesMustHaveTheirType) {
  // Type errors point at the last character of a scalar (the 5 at column 9, the closing quote at
  // 23) but at the opening brace of a map (42). The optional note still checks its inner type, and
  // a negative level is an invalid value for u32 rather than a wrong type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name":null,"value":1,"count":1})",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":5,"value":1,"count":1})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","note":5,"value":1,"count":1})",
       "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"name":"a","value":"1","count":1})",
       R"(invalid type: string "1", expected f64 at line 1 column 23)"},
      {R"({"name":"a","value":1,"count":5.0})",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 33"},
      {R"({"name":"a","value":1,"count":1,"level":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {R"({"name":"a","value":1,"count":1,"points":{}})",
       "invalid type: map, expected a sequence at line 1 column 42"},
      {R"({"name":"a","value":1,"count":1,"points":[1]})",
       "invalid type: integer `1`, expected struct Point at line 1 column 43"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(read_error<Sample>(text), error) << text;
}

TEST(Record, NumberFieldsTakeIntegers) {
  // An integer token is accepted for a double field, and the writer then gives it a decimal point,
  // so 5 is written back as 5.0.
  Point p = read_ok<Point>(R"({"date":"d","nav":5})");
  EXPECT_EQ(p.nav, 5.0);
  EXPECT_EQ(write_compact(p), R"({"date":"d","nav":5.0})");
  EXPECT_EQ(write_compact(read_ok<Point>(R"({"date":"d","nav":2000})")),
            R"({"date":"d","nav":2000.0})");
}

TEST(Record, OtherValuesAreNoRecord) {
  // A record accepts only an object or an array. Other top-level values name their kind, and empty
  // input reports column 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5", "invalid type: integer `5`, expected struct Point at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct Point at line 1 column 3)"},
      {"null", "invalid type: null, expected struct Point at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Point at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Point at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(read_error<Point>(text), error) << text;
}

TEST(Record, ShortArrayFormsNameTheFieldWithoutAnElement) {
  // A short array fails at its closing bracket (column 14 here). The length reported is the index
  // of the first required field without an element: 1 for nav, 0 on an empty array, and 2 for
  // Sample because the note at index 1 is optional and passed over.
  EXPECT_EQ(read_error<Point>(R"(["2024-01-02"])"),
            "invalid length 1, expected struct Point with 2 elements at line 1 column 14");
  EXPECT_EQ(read_error<Point>("[]"),
            "invalid length 0, expected struct Point with 2 elements at line 1 column 2");
  // The note found no element but is optional: the value is the first that fails.
  EXPECT_EQ(read_error<Sample>(R"(["a"])"),
            "invalid length 2, expected struct Sample with 6 elements at line 1 column 5");
  EXPECT_EQ(read_error<Point>(R"(["2024-01-02"])", Mode::argument),
            "invalid length 1, expected struct Point with 2 elements");
}

TEST(Record, LongArrayFormsFail) {
  EXPECT_EQ(read_error<Point>(R"(["d", 1.5, 3])"), "trailing characters at line 1 column 12");
  EXPECT_EQ(read_error<Point>("[\"d\", 1.5,\n  3, 4]"), "trailing characters at line 2 column 3");
  EXPECT_EQ(read_error<Empty>("[0]"), "trailing characters at line 1 column 2");
  // Command arguments count the elements, which must still be valid.
  EXPECT_EQ(read_error<Point>(R"(["d", 1.5, 3])", Mode::argument),
            "invalid length 3, expected fewer elements in array");
  // Argument mode reads every element, a nested one counting once, and reports the full count. An
  // invalid number or a trailing comma still fails with its own message first.
  EXPECT_EQ(read_error<Point>(R"(["d", 1.5, 3, [4, {}], "x"])", Mode::argument),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_error<Point>(R"(["d", 1.5, 01])", Mode::argument), "invalid number");
  EXPECT_EQ(read_error<Point>(R"(["d", 1.5, 3,])", Mode::argument), "trailing comma");
}

TEST(Record, ArgumentModeMessagesHaveNoPlace) {
  // Argument mode drops the line and column from these messages, including the one for empty
  // input.
  EXPECT_EQ(read_error<Sample>(R"({"name":null})", Mode::argument),
            "invalid type: null, expected a string");
  EXPECT_EQ(read_error<Sample>(R"({"name":"a"})", Mode::argument), "missing field `value`");
  EXPECT_EQ(read_error<Point>(R"({"nav":1,"nav":1})", Mode::argument), "duplicate field `nav`");
  EXPECT_EQ(read_error<Point>("", Mode::argument), "EOF while parsing a value");
}

TEST(Record, OnlyWhiteSpaceMayFollow) {
  // Spaces, tabs, CR and LF may surround the value. Anything else fails at its own column: 22 for
  // the x, and 4 for the second array.
  EXPECT_EQ(read_ok<Point>(" \n{\"date\":\"d\",\"nav\":1}\r\n\t "), (Point{"d", 1}));
  EXPECT_EQ(read_error<Point>(R"({"date":"d","nav":1} x)"),
            "trailing characters at line 1 column 22");
  EXPECT_EQ(read_error<std::vector<Point>>("[] []"), "trailing characters at line 1 column 4");
}

TEST(Record, ListsTakeArraysOnly) {
  // A vector accepts only an array: a map fails at its opening brace (column 1) and null at its
  // last letter (column 4). Nested vectors of doubles take integer elements.
  EXPECT_EQ(read_ok<std::vector<Point>>("[]"), std::vector<Point>{});
  EXPECT_EQ(read_error<std::vector<Point>>(R"({"items":[]})"),
            "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(read_error<std::vector<Point>>("null"),
            "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(read_ok<std::vector<std::vector<double>>>("[[1],[2,3],[]]"),
            (std::vector<std::vector<double>>{{1}, {2, 3}, {}}));
}

}  // namespace
}  // namespace nuvek::json
