/*
 * Checks the log filter parser and how it decides per target. Each case parses a filter text with
 * Filter::parse, then asks enabled() whether a given level and target pass. The cases cover the
 * file and console defaults, longest-prefix matching, bare targets and bare levels, repeated
 * directives, the min_level pre-check and texts that must be refused.
 */
#include <gtest/gtest.h>

#include "logging.h"

namespace nuvek::log {
namespace {

struct Case {
  Level level;
  const char* target;
  bool enabled;
};

// Stops the whole call when the text doesn't parse, since every following case would be
// meaningless; the failure message carries the parse error.
void expect_cases(std::string_view text, std::initializer_list<Case> cases) {
  auto filter = Filter::parse(text);
  ASSERT_TRUE(filter) << text << ": " << filter.error();
  for (const auto& c : cases) {
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
        << text << " level " << static_cast<int>(c.level) << " target " << c.target;
  }
}

TEST(LogFilter, FileDefaultLetsOnlyTheProgramThroughFromDebug) {
  expect_cases(file_filter, {
                                {Level::trace, "nuvek_lib", false},
                                {Level::debug, "nuvek_lib", true},
                                {Level::debug, "nuvek_lib::server::fund", true},
                                {Level::info, "nuvek_lib::server::fund", true},
                                {Level::error, "nuvek_lib::command", true},
                                {Level::info, "nuvek_timing", false},
                                {Level::error, "nuvek_timing", false},
                                {Level::error, "hyper", false},
                            });
}

TEST(LogFilter, ConsoleDefaultAddsTimingAndWarningsOfOthers) {
  expect_cases(console_filter, {
                                   {Level::debug, "nuvek_lib::server::fund", false},
                                   {Level::info, "nuvek_lib::server::fund", true},
                                   {Level::debug, "nuvek_timing", false},
                                   {Level::info, "nuvek_timing", true},
                                   {Level::info, "other", false},
                                   {Level::warn, "other", true},
                                   {Level::error, "other", true},
                               });
}

// The most specific matching prefix wins: nuvek_lib::server::http takes TRACE from
// nuvek_lib::server, while nuvek_lib::server::fund is off even at ERROR. Level names match in any
// case, blanks around commas are ignored, and a target with no rule and no bare level is dropped.
TEST(LogFilter, LongestTargetPrefixDecides) {
  expect_cases("nuvek_lib=warn, nuvek_lib::server=TRACE ,nuvek_lib::server::fund=off",
               {
                   {Level::info, "nuvek_lib", false},
                   {Level::warn, "nuvek_lib::command", true},
                   {Level::trace, "nuvek_lib::server", true},
                   {Level::trace, "nuvek_lib::server::http", true},
                   {Level::error, "nuvek_lib::server::fund", false},
                   {Level::error, "other", false},
               });
}

TEST(LogFilter, BareTargetsLevelsAndRepeats) {
  // A bare target enables everything for it from TRACE up, while other targets get nothing.
  expect_cases("nuvek_timing", {{Level::trace, "nuvek_timing", true}, {Level::error, "x", false}});
  expect_cases("debug", {{Level::trace, "x", false}, {Level::debug, "x", true}});
  expect_cases("Off", {{Level::error, "x", false}});
  // Later directives replace earlier ones: a ends at error and the bare default ends at error, so
  // neither a nor b passes at WARN.
  expect_cases("a=info,a=error,warn,error",
               {{Level::warn, "a", false}, {Level::error, "a", true}, {Level::warn, "b", false}});
  // Empty pieces between commas are skipped as long as one real directive remains.
  expect_cases(",nuvek_lib=info,,", {{Level::info, "nuvek_lib", true}});
}

TEST(LogFilter, MinLevelAllowsTheCheapPreCheck) {
  EXPECT_EQ(Filter::parse(file_filter)->min_level(), static_cast<int>(Level::debug));
  // min_level is the lowest level any rule lets through, so info from b beats error from a.
  EXPECT_EQ(Filter::parse("a=error,b=info")->min_level(), static_cast<int>(Level::info));
  // With everything off, min_level is 5 rather than the level of any rule.
  EXPECT_EQ(Filter::parse("off")->min_level(), 5);
}

TEST(LogFilter, RejectsWhatIsNoFilter) {
  // Refused: empty or comma-only text, unknown level names, a missing target or level, two equals
  // signs, a blank inside a target, one bad piece among good ones, and targets that are not valid
  // UTF-8 or use characters outside plain identifiers.
  for (const char* text : {"", " ", ",", ", ,", "nuvek_lib=loud", "=debug", "a=b=c", "a=",
                           "nuvek lib=debug", "nuvek_lib=debug,x=verbose", "\xff", "基金=info"}) {
    EXPECT_FALSE(Filter::parse(text)) << text;
  }
}

}  // namespace
}  // namespace nuvek::log
