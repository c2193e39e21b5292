/*
 * Checks that build_config_on_builder_thread runs a ConfigBuilder's build function on another
 * thread with a large enough stack and passes the asset table through. It also checks that each
 * kind of failure becomes one message: thread creation, an error result, or a thrown exception.
 * build_config_or_exit turns those same messages into one fatal line on stderr with exit code 101,
 * and returns the configuration when the build succeeds.
 */
#include "shell/startup.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace nuvek::shell::embedded {
extern const AssetTable test_assets;
}

namespace nuvek::shell {
namespace {

using embedded::test_assets;

// Far more stack than any address space holds: thread creation must fail.
constexpr std::size_t kImpossibleStack = std::numeric_limits<std::size_t>::max() / 2;

// Queries the calling thread's attributes through glibc; returns 0 when pthread_getattr_np fails,
// which the stack checks then reject.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(ConfigBuilderThread, BuildsOnAThreadWithAtLeastEightMebibytesOfStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The lambda records the stack size and the thread identity seen from inside the builder, then
  // delegates to the real build so the result is a genuine configuration.
  const ConfigBuilder builder{.build = [&](AssetTable assets) -> Result<AppConfig> {
    stack = current_stack_size();
    other_thread = !pthread_equal(pthread_self(), caller);
    return build_checked_context(assets);
  }};

  auto config = build_config_on_builder_thread(test_assets, builder);
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(other_thread);
  // 8388608 is 8 × 1024 × 1024.
  EXPECT_GE(stack, std::size_t{8388608});
  // The configuration's assets must point at the same data as the table that was passed in.
  EXPECT_EQ(config->assets.data(), test_assets.data());

  // Linux's default thread stack is often 8 MiB too: a larger request shows it is honoured.
  const ConfigBuilder larger{.build = builder.build, .stack_bytes = std::size_t{32} << 20};
  // Reuses the first build function, which overwrites stack; 32 << 20 is 32 MiB.
  ASSERT_TRUE(build_config_on_builder_thread(test_assets, larger));
  EXPECT_GE(stack, std::size_t{32} << 20);
}

TEST(ConfigBuilderThread, DefaultBuilderMakesTheCheckedContext) {
  auto config = build_config_on_builder_thread(test_assets);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->default_window_icon.size(), 4096u);

  // An empty table has no /index.html, so the default build refuses it.
  auto refused = build_config_on_builder_thread({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the generated configuration failed while being created: the embedded front end has "
            "no /index.html");
}

TEST(ConfigBuilderThread, ReportsEachFailureAsItsFatalMessage) {
  // Sets only stack_bytes, so build keeps its default member value.
  const ConfigBuilder no_thread{.stack_bytes = kImpossibleStack};
  auto created = build_config_on_builder_thread(test_assets, no_thread);
  ASSERT_FALSE(created);
  // Only the prefix is fixed; the remainder is the system's reason for the failure.
  EXPECT_TRUE(created.error().starts_with("unable to create thread with 8MiB stack: "))
      << created.error();

  const ConfigBuilder failing{
      .build = [](AssetTable) -> Result<AppConfig> { return fail("no luck"); }};
  auto built = build_config_on_builder_thread(test_assets, failing);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "the generated configuration failed while being created: no luck");

  const ConfigBuilder throwing{
      .build = [](AssetTable) -> Result<AppConfig> { throw std::runtime_error("out of luck"); }};
  auto thrown = build_config_on_builder_thread(test_assets, throwing);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "the generated configuration failed while being created: out of luck");
}

// The threadsafe death-test style re-runs the test binary for each check instead of forking a
// process that may already have threads.
class ConfigBuilderExitTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConfigBuilderExitTest, EndsTheProcessWithCode101AndOneLine) {
  const ConfigBuilder no_thread{.stack_bytes = kImpossibleStack};
  // The pattern requires exactly one line on stderr, ending in a single newline.
  EXPECT_EXIT(build_config_or_exit(test_assets, no_thread), testing::ExitedWithCode(101),
              "^nuvek: fatal: unable to create thread with 8MiB stack: [^\n]+\n$");

  const ConfigBuilder failing{
      .build = [](AssetTable) -> Result<AppConfig> { return fail("first\nsecond"); }};
  // The newline inside the failure message must reach stderr as a space, so the fatal output stays
  // on one line.
  EXPECT_EXIT(build_config_or_exit(test_assets, failing), testing::ExitedWithCode(101),
              "^nuvek: fatal: the generated configuration failed while being created: first "
              "second\n$");
}

TEST(ConfigBuilderExit, ReturnsTheConfigurationWhenItBuilds) {
  const AppConfig config = build_config_or_exit(test_assets);
  EXPECT_EQ(config.assets.data(), test_assets.data());
}

}  // namespace
}  // namespace nuvek::shell
