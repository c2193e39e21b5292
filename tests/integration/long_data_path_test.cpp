// Every command that touches the data folder, when the system refuses the folder's path: each
// answers the system's reason in its error text, and the process lives on.
#include <gtest/gtest.h>

#include <cerrno>

#include "command_recorder.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "model/files.h"
#include "platform/platform.h"
#include "sim_support.h"

namespace nuvek {
namespace {

using namespace test;

// The outcome as one text: "ok:{answer}", "err:{rejection}", or for a command that reports
// through an event, "event:{its error}".
std::string outcome(const CommandRun& run) {
  // A rejected command gives its rejection text. An accepted one that emits a "-result" event is
  // judged by the first such event's error field, and one without an error reads "event:none".
  if (!run.answered) return "no answer";
  if (!run.ok) return "err:" + run.payload;
  for (const auto& e : run.events) {
    if (e.name.ends_with("-result")) {
      auto result = decode<ResultPayload>(e.payload);
      return "event:" + result.error.value_or("none");
    }
  }
  return "ok:" + run.payload;
}

TEST(LongDataPath, EveryCommandOnTheDataFolderAnswersTheSystemsReason) {
  TempDataDir dir;
  HttpsServer server;
  FundServiceStub service{server};
  service.fund("A", "Alpha", {{"2024-03-01", 1.0}});
  service.index({{"A", "Alpha", 0.5}});
  // One component longer than any file system takes (255 bytes).
  const auto root = dir.root() / std::string(300, 'x');
  platform::set_env("APPDATA", platform::utf8(root));
  const auto data = root / "nuvek";
  // What the system says of the path (Linux: the name is too long; Windows: the path is).
  errno = 0;
  ASSERT_LT(platform::open_for_reading(data), 0);
  const std::string reason = ": " + model::os_error(errno);
  // Configuration and holding commands fail creating the data folder; listing and creating
  // projects fail creating the simulations folder; commands on an existing project fail reading
  // its file. Each text ends with the same system reason.
  const std::string no_folder = "failed to create " + model::display(data) + reason;
  const std::string no_simulations =
      "failed to create " + model::display(data / "simulations") + reason;
  const std::string no_project =
      "failed to read " + model::display(data / "simulations" / "sim-1.json") + reason;

  struct Case {
    const char* command;
    const char* args;
    std::string outcome;
  } cases[] = {
      {"add_fund_config", R"({"code":"1","name":"a"})", "err:" + no_folder},
      {"delete_fund_config", R"({"code":"1"})", "err:" + no_folder},
      {"replace_fund_config", R"({"entries":[]})", "err:" + no_folder},
      {"get_fund_config", "{}", "err:" + no_folder},
      {"delete_simulation_project", R"({"id":"sim-1"})", "err:模拟项目不存在"},
      {"get_simulation_dashboard_overview", R"({"id":"sim-1"})", "err:" + no_project},
      {"list_simulation_projects", R"({"token":"t"})", "err:" + no_simulations},
      {"create_simulation_project", R"({"token":"t","name":"n","startDate":"2024-03-01"})",
       "err:" + no_simulations},
      {"get_simulation_dashboard", R"({"token":"t","id":"sim-1"})", "err:" + no_project},
      {"get_simulation_dashboard_async", R"({"token":"t","id":"sim-1","requestId":"r"})",
       "event:" + no_project},
      {"step_simulation_day", R"({"token":"t","id":"sim-1"})", "err:" + no_project},
      {"step_simulation_day_async", R"({"token":"t","id":"sim-1","requestId":"r"})",
       "event:" + no_project},
      {"step_simulation_calendar_days", R"({"token":"t","id":"sim-1","days":2})",
       "err:" + no_project},
      {"step_simulation_calendar_days_async",
       R"({"token":"t","id":"sim-1","days":2,"requestId":"r"})", "event:" + no_project},
      {"buy_simulation_fund", R"({"token":"t","id":"sim-1","fundCode":"A","amount":10})",
       "err:" + no_project},
      {"sell_simulation_holding", R"({"token":"t","id":"sim-1","holdingId":"lot-1"})",
       "err:" + no_project},
      {"sell_simulation_holding_async",
       R"({"token":"t","id":"sim-1","holdingId":"lot-1","requestId":"r"})", "event:" + no_project},
      {"set_simulation_ranking_period", R"({"token":"t","id":"sim-1","period":"two_years"})",
       "err:" + no_project},
      {"get_simulation_fund_history", R"({"token":"t","id":"sim-1","code":"A"})",
       "err:" + no_project},
      {"list_actual_holdings", R"({"token":"t"})", "err:" + no_folder},
      {"upsert_actual_holding",
       R"({"token":"t","fundCode":"A","fundName":"Alpha","amount":10,"buyDate":"2024-03-01"})",
       "err:" + no_folder},
      {"delete_actual_holding", R"({"token":"t","fundCode":"A"})", "err:" + no_folder},
  };
  // Each command runs in turn in one process; the failure message names the command whose outcome
  // differed.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(run_command(c.command, c.args)), c.outcome) << c.command;
  }
}

}  // namespace
}  // namespace nuvek
