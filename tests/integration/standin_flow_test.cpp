// The back-end flow through the command driver process against the stand-in service, with the
// data folder under an APPDATA whose path holds Chinese characters. On Linux the test starts the
// stand-in itself; ./dev windows runs it on the Windows build under wine, with the stand-in
// running natively beside it and named by NUVEK_STANDIN_ORIGIN, NUVEK_STANDIN_CA and
// NUVEK_STANDIN_LOG (the file of its output, where it prints the verification codes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver_process.h"
#include "platform/platform.h"
#include "simulation/dates.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

namespace fs = std::filesystem;

std::string call(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
}

// The first capture of `pattern` in the answer line of call 1; "" when there is none.
std::string find(const test::DriverRun& run, const std::string& pattern) {
  std::smatch m;
  for (const auto& line : run.lines) {
    if (line.starts_with("{\"id\":1,") && std::regex_search(line, m, std::regex(pattern))) {
      return m[1];
    }
  }
  return {};
}

std::string code_from(const std::string& log, const std::string& email) {
  const std::string prefix = "verification code for " + email + " (register): ";
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(platform::path_from_utf8(log));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) return line.substr(prefix.size(), 6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// The stand-in's origin and CA file from the "listening on" line of its output; empty when it
// did not print one within ten seconds.
std::pair<std::string, std::string> listening(const fs::path& log) {
  static const std::regex line(R"(^listening on (https://[^ ]+) \(CA file: (.+)\)$)");
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(log);
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
      if (std::regex_match(text, m, line)) return {m[1], m[2]};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST(StandinFlow, RegistersBuysStepsAndSellsWithTheFilesUnderAChineseAppData) {
  test::TempDataDir dir;
  auto origin = platform::get_env("NUVEK_STANDIN_ORIGIN");
  auto ca = platform::get_env("NUVEK_STANDIN_CA");
  auto log = platform::get_env("NUVEK_STANDIN_LOG");
  std::optional<test::BackgroundProcess> standin;
  if (!origin || !ca || !log) {
    if (std::string_view(NUVEK_STANDIN_PATH).empty()) {
      GTEST_SKIP() << "the Windows build runs it where ./dev windows starts the stand-in service";
    }
    log = platform::utf8(dir.root() / "standin.log");
    standin.emplace(
        NUVEK_STANDIN_PATH,
        std::vector<std::string>{"--port", "0", "--data", platform::utf8(dir.root() / "standin")},
        dir.root() / "standin.log");
    auto [o, c] = listening(dir.root() / "standin.log");
    ASSERT_FALSE(o.empty()) << test::read_file(dir.root() / "standin.log");
    origin = o;
    ca = c;
  }
  const fs::path appdata = dir.root() / fs::path(u8"用户 数据") / "Roaming";
  platform::set_env("APPDATA", platform::utf8(appdata));
  const std::vector<std::string> flags = {"--service-origin", *origin, "--ca-file", *ca};
  auto drive = [&](const std::string& line) {
    auto run = test::run_driver(NUVEK_DRIVER_PATH, {line}, flags);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    return run;
  };

  const std::string email = "win-" + std::to_string(std::random_device{}()) + "@example.com";
  auto sent = drive(call(1, "user_register_send_code", R"({"email":")" + email + "\"}"));
  ASSERT_EQ(sent.lines,
            std::vector<std::string>{R"({"id":1,"ok":{"message":"verification code sent"}})"});
  std::string code = code_from(*log, email);
  ASSERT_EQ(code.size(), 6u) << "no code in " << *log;
  auto registered =
      drive(call(1, "user_register",
                 R"({"email":")" + email + R"(","code":")" + code + R"(","password":"pw"})"));
  std::string token = find(registered, R"re("token":"([^"]+)")re");
  ASSERT_FALSE(token.empty()) << testing::PrintToString(registered.lines);
  const std::string t = R"("token":")" + token + "\"";

  auto index = drive(call(1, "get_fund_index_from_server", "{" + t + "}"));
  std::string fund = find(index, R"re("code":"([^"]+)")re");
  ASSERT_FALSE(fund.empty()) << testing::PrintToString(index.lines);

  std::string start = sim::format_date(sim::add_days(*sim::parse_date(sim::today_string()), -200));
  auto created = drive(call(1, "create_simulation_project",
                            "{" + t + R"(,"name":"试一试","startDate":")" + start + "\"}"));
  std::string id = find(created, R"re("id":"(sim-[0-9]+)")re");
  ASSERT_FALSE(id.empty()) << testing::PrintToString(created.lines);
  const std::string p = R"(,"id":")" + id + "\"";

  auto bought = drive(call(1, "buy_simulation_fund",
                           "{" + t + p + R"(,"fundCode":")" + fund + R"(","amount":1000})"));
  std::string holding = find(bought, R"re("holdings":\[\{"id":"([^"]+)")re");
  ASSERT_FALSE(holding.empty()) << testing::PrintToString(bought.lines);
  auto stepped = drive(call(1, "step_simulation_calendar_days", "{" + t + p + R"(,"days":30})"));
  EXPECT_NE(find(stepped, R"re(("holdings":\[\{"id":"))re"), "")
      << testing::PrintToString(stepped.lines);
  auto sold = drive(call(1, "sell_simulation_holding",
                         "{" + t + p + R"(,"holdingId":")" + holding + R"(","sellShares":null})"));
  EXPECT_NE(find(sold, R"re(^(\{"id":1,"ok":))re"), "") << testing::PrintToString(sold.lines);

  // The project lies under the Chinese-named APPDATA, with its name and the sale in it.
  const fs::path file = appdata / "nuvek" / "simulations" / (id + ".json");
  ASSERT_TRUE(fs::exists(file)) << platform::utf8(file);
  std::string stored = test::read_file(file);
  EXPECT_NE(stored.find("试一试"), std::string::npos);
  EXPECT_NE(stored.find(fund), std::string::npos);
  EXPECT_NE(stored.find(holding), std::string::npos);
}

}  // namespace
}  // namespace nuvek
