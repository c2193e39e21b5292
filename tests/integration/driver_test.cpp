#include <gtest/gtest.h>

#include "driver_process.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using test::run_driver;

TEST(Driver, AnswersEveryLineInOrder) {
  test::TempDataDir dir;
  auto run = run_driver(
      NUVEK_DRIVER_PATH,
      {
          R"({"id": 1, "cmd": "get_fund_confiG", "args": {}})",
          R"({"id": "two", "cmd": "delete_fund_config", "args": {}})",
          R"({"id": [3], "cmd": "add_fund_config", "args": {"code": " 000001 ", "name": "华夏"}})",
          R"({"id": 4, "cmd": "get_fund_config"})",
          "",
          R"({"id": 5, "cmd": "delete_simulation_project", "args": {"id": "../x"}})",
          R"(not json)",
      });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  std::vector<std::string> expected = {
      R"({"id":1,"err":"Command get_fund_confiG not found"})",
      R"({"id":"two","err":"invalid args `code` for command `delete_fund_config`: command delete_fund_config missing required key code"})",
      R"({"id":[3],"ok":[{"code":"000001","name":"华夏"}]})",
      R"({"id":4,"ok":{"funds":[{"code":"000001","name":"华夏"}]}})",
      R"({"id":5,"err":"模拟项目不存在"})",
      R"({"id":null,"err":"invalid request line: expected ident at line 1 column 2"})",
  };
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(test::read_file(dir.data() / "fund_config.json"), R"({
  "funds": [
    {
      "code": "000001",
      "name": "华夏"
    }
  ]
})");
}

TEST(Driver, RefusesAnOriginThatIsNotHttps) {
  auto run = run_driver(NUVEK_DRIVER_PATH, {}, {"--service-origin", "http://127.0.0.1:1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.errors.find("invalid service origin"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace nuvek
