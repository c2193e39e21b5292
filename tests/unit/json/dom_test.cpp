// The pass-through value: whatever JSON comes in goes out compact, keys sorted, numbers kept.
#include "json/dom.h"

#include <gtest/gtest.h>

namespace nuvek::json {
namespace {

// Errors come back with an "error: " prefix so a case can expect either outcome in one string.
std::string round_trip(std::string_view text) {
  Value v;
  std::string error;
  if (!read_text(text, v, error)) return "error: " + error;
  return write_compact(v);
}

TEST(JsonValue, WritesCompactWithKeysInByteOrderAndTheLastOfRepeatedKeys) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"( { "z" : 1 , "a" : [ true , false , null , "x" ] } )",
       R"({"a":[true,false,null,"x"],"z":1})"},
      {R"({"a":1,"b":0,"a":{"y":2,"x":1}})", R"({"a":{"x":1,"y":2},"b":0})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"b":1,"B":2,"é":3,"a":4,"":5})", R"({"":5,"B":2,"a":4,"b":1,"é":3})"},
      {R"([{"b":[{"d":1,"c":2}],"a":{}},[]])", R"([{"a":{},"b":[{"c":2,"d":1}]},[]])"},
      {R"("sent")", R"("sent")"},
      {"null", "null"},
      {" true\n", "true"},
      {R"("a\u00e9\n\"\\\/")", R"("aé\n\"\\/")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonValue, IntegersStayIntegersAndOtherNumbersBecomeDoubles) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"-0", "-0.0"},
      {"1.0", "1.0"},
      {"2.50", "2.5"},
      {"1e2", "100.0"},
      {"1E-7", "1e-7"},
      {"1e-400", "0.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonValue, InvalidTextIsRefusedWithThePlace) {
  // 200 levels of nesting exceed the reader's depth limit.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  for (std::string_view in :
       {std::string_view(""), std::string_view("   "), std::string_view(R"({"a":1} x)"),
        std::string_view(R"({"a":})"), std::string_view("[1,]"), std::string_view("nul"),
        std::string_view(R"({"a" 1})"), std::string_view("01"), std::string_view("1e400"),
        std::string_view("ok"), std::string_view(R"(["a)"), std::string_view(too_deep)}) {
    std::string out = round_trip(in);
    EXPECT_TRUE(out.starts_with("error: ")) << in << " -> " << out;
    EXPECT_NE(out.find(" at line "), std::string::npos) << in << " -> " << out;
  }
}

}  // namespace
}  // namespace nuvek::json
