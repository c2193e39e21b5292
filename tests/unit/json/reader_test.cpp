#include "json/reader.h"

#include <gtest/gtest.h>

namespace nuvek::json {
namespace {

TEST(Reader, EmptyTextEndsBeforeAValue) {
  Reader r("");
  std::string s;
  EXPECT_FALSE(r.read_string(s));
  EXPECT_EQ(r.error(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace nuvek::json
