/*
 * Runs the built driver executable as a separate process, feeds it request lines on its input, and
 * checks the answer lines it prints, its exit code, its error output and the files it writes. One
 * test sends a mix of good, malformed and unknown requests and expects one answer per parsed line,
 * in input order, with each id echoed as sent. Another points the driver at a server that never
 * finishes its replies and expects each step to fail on the given service timeout and the driver
 * to exit normally. The last checks that a non-HTTPS service origin is refused at startup.
 */
#include <gtest/gtest.h>

#include "driver_process.h"
#include "faulty_servers.h"
#include "https_server.h"
#include "sim_support.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using test::run_driver;

TEST(Driver, AnswersEveryLineInOrder) {
  test::TempDataDir dir;
  // The empty line gets no answer, so seven lines yield six answers. Command names match exactly,
  // which makes get_fund_confiG unknown. An id that is a number, a string or an array comes back
  // unchanged, and an unparseable line is answered with id null.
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
  // The saved config is pretty-printed with a two-space indent and holds the trimmed code.
  EXPECT_EQ(test::read_file(dir.data() / "fund_config.json"), R"({
  "funds": [
    {
      "code": "000001",
      "name": "华夏"
    }
  ]
})");
}

// Two steps of one project against a service that never ends its answers: the driver still ends
// at the end of its input, once their bounded requests have ended.
TEST(Driver, EndsAfterItsCommandsOnADrippingServiceEnded) {
  test::TempDataDir dir;
  test::store(test::sample_project());
  test::DrippingServer dripping;
  // Both request lines step the same stored project.
  const std::string step = R"("cmd":"step_simulation_day","args":{"token":"t","id":"sim-1"}})";
  // The 1500 ms service timeout bounds each request. The CA file makes the driver trust the test
  // server's certificate.
  auto run = run_driver(NUVEK_DRIVER_PATH, {R"({"id":1,)" + step, R"({"id":2,)" + step},
                        {"--service-origin", dripping.origin(), "--ca-file",
                         test::HttpsServer::ca_file(), "--service-timeout-ms", "1500"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 2u);
  for (const auto& line : run.lines) {
    // Each step fails on its fund index request timing out, and that text is its answer.
    EXPECT_NE(line.find(R"("err":"fund index all json: Operation timed out after )"),
              std::string::npos)
        << line;
  }
  // Exactly one request per step reaches the server.
  EXPECT_EQ(dripping.requests(), 2u);
}

TEST(Driver, RefusesAnOriginThatIsNotHttps) {
  // No input is needed. The origin is rejected at startup with exit code 2 and a message on
  // standard error.
  auto run = run_driver(NUVEK_DRIVER_PATH, {}, {"--service-origin", "http://127.0.0.1:1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.errors.find("invalid service origin"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace nuvek
