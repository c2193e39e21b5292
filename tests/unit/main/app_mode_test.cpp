#include "app_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http.h"

namespace nuvek::app_mode {
namespace {

// Restores the process-wide service endpoint that a case replaced.
class LaunchOptionsTest : public testing::Test {
 protected:
  void TearDown() override {
    ASSERT_TRUE(server::set_service_endpoint(saved_.origin, saved_.ca_file));
  }
  server::ServiceEndpoint saved_ = server::service_endpoint();
};

const std::vector<std::string> kTestSwitches = {
    "nuvek", "--automation", "--service-origin", "https://127.0.0.1:9", "--ca-file", "/tmp/ca.pem"};

// This binary is linked with one build's app_mode object; the test checks that build's rules.
TEST_F(LaunchOptionsTest, OnlyTheAutomationBuildTakesTheTestSwitches) {
  auto options = read_launch_options(kTestSwitches);
  ASSERT_TRUE(options) << options.error();
  if (build() == Build::automation) {
    EXPECT_TRUE(options->automation);
    EXPECT_EQ(server::service_endpoint().origin, "https://127.0.0.1:9");
    EXPECT_EQ(server::service_endpoint().ca_file, "/tmp/ca.pem");
  } else {
    EXPECT_FALSE(options->automation);
    EXPECT_EQ(server::service_endpoint().origin, saved_.origin);
    EXPECT_EQ(server::service_endpoint().ca_file, saved_.ca_file);
  }
}

TEST_F(LaunchOptionsTest, ArgumentsOutsideTheTestSwitches) {
  const std::vector<std::vector<std::string>> cases = {
      {"nuvek", "--unknown"},
      {"nuvek", "--service-origin"},
      {"nuvek", "--service-origin", "http://plain.example"},
      {"nuvek", "file.txt"},
  };
  for (const auto& args : cases) {
    auto options = read_launch_options(args);
    // The product has no options of its own: whatever it is given, it starts as itself.
    EXPECT_EQ(options.has_value(), build() != Build::automation) << args.back();
    if (options) {
      EXPECT_FALSE(options->automation) << args.back();
    }
    EXPECT_EQ(server::service_endpoint().origin, saved_.origin) << args.back();
  }
}

TEST(ConfigBuilder, TheProductRefusesAFrontEndWithoutThePage) {
  auto config = config_builder().build({});
  EXPECT_EQ(config.has_value(), build() == Build::development);
}

}  // namespace
}  // namespace nuvek::app_mode
