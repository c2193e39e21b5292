/*
 * Tests parse_page_call, which turns one JSON message from a page into a PageCall. The PageCall
 * has typed fields, has_label, has_width and has_height flags for fields that were present, and
 * command args and event payloads kept as raw JSON text. Any input that is not exactly one object
 * with fields of the right types is refused. The error is a string that starts with "invalid shell
 * call:" and carries the parser's message with its line and column.
 */
#include "shell/page_call.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace nuvek::shell {
namespace {

TEST(ParsePageCall, TakesTheFieldsOfEachOperation) {
  // The "unknown" member, nested as it is, must be skipped rather than refused.
  auto call = parse_page_call(
      R"({"op":"createWindow","label":"simulation-operate","url":"/simulation/operate?project=1",)"
      R"("title":"模拟","width":1100,"height":760,"decorations":false,"visible":false,)"
      R"("resizable":true,"unknown":{"nested":[1,2]}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->op, "createWindow");
  EXPECT_EQ(call->label, "simulation-operate");
  EXPECT_TRUE(call->has_label);
  EXPECT_EQ(call->url, "/simulation/operate?project=1");
  EXPECT_EQ(call->title, "模拟");
  EXPECT_TRUE(call->has_width && call->has_height);
  EXPECT_EQ(call->width, 1100);
  EXPECT_EQ(call->height, 760);
  EXPECT_FALSE(call->decorations);
  EXPECT_FALSE(call->visible);
  EXPECT_TRUE(call->resizable);

  // Command arguments and event payloads stay JSON text, exactly as sent.
  auto invoke =
      parse_page_call(R"({"op":"invoke","cmd":"add_fund_config","args":{"code":"1", "n":[1.50]}})");
  ASSERT_TRUE(invoke) << invoke.error();
  EXPECT_EQ(invoke->cmd, "add_fund_config");
  // The spacing and the 1.50 come back untouched, so args is sliced from the input and not parsed
  // and written out again.
  EXPECT_EQ(invoke->args, R"({"code":"1", "n":[1.50]})");
  auto emit = parse_page_call(R"({"op":"emitTo","label":"main","event":"e","payload":"x"})");
  ASSERT_TRUE(emit) << emit.error();
  // A string payload keeps its quotes, because payload is JSON text and not the decoded string.
  EXPECT_EQ(emit->payload, R"("x")");

  auto dialog = parse_page_call(
      R"({"op":"dialogOpen","multiple":true,"directory":false,"defaultPath":"/tmp",)"
      R"("filters":[{"name":"JSON","extensions":["json","txt"]}]})");
  ASSERT_TRUE(dialog) << dialog.error();
  ASSERT_EQ(dialog->filters.size(), 1u);
  EXPECT_EQ(dialog->filters[0].name, "JSON");
  EXPECT_EQ(dialog->filters[0].extensions, (std::vector<std::string>{"json", "txt"}));
  EXPECT_TRUE(dialog->multiple);
  EXPECT_EQ(dialog->default_path, "/tmp");
}

TEST(ParsePageCall, LeavesAbsentFieldsAtTheirDefaults) {
  auto call = parse_page_call(R"({"op":"close"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_FALSE(call->has_label);
  EXPECT_FALSE(call->has_width);
  // Absent args default to the JSON text "{}" and an absent payload to "null", so both always hold
  // valid JSON.
  EXPECT_EQ(call->args, "{}");
  EXPECT_EQ(call->payload, "null");
  // The window flags default to true when absent; only an explicit false turns them off.
  EXPECT_TRUE(call->decorations && call->visible && call->resizable);
  // An empty label is still a label the page gave.
  auto empty = parse_page_call(R"({"op":"close","label":""})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->has_label);
}

TEST(ParsePageCall, RefusesWhatIsNotOneCallObject) {
  struct Case {
    std::string_view text, error;
  };
  // Columns are 1-based and point at the end of the offending token. For example, in {"op":1} the
  // integer is the 7th character, while empty input reports column 0.
  const Case cases[] = {
      {"", "invalid shell call: EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid shell call: invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"op":1})",
       "invalid shell call: invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"op":"show","visible":"yes"})",
       "invalid shell call: invalid type: string \"yes\", expected a boolean at line 1 column 28"},
      {R"({"op":"setSize","width":1.5})",
       "invalid shell call: invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {R"({"op":"show"} x)", "invalid shell call: trailing characters at line 1 column 15"},
      {R"({"op":"dialogOpen","filters":[{"name":3}]})",
       "invalid shell call: invalid type: integer `3`, expected a string at line 1 column 39"},
  };
  for (const Case& c : cases) {
    auto call = parse_page_call(c.text);
    // ASSERT stops the loop here, because reading error() below would be invalid on a successful
    // parse.
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace nuvek::shell
