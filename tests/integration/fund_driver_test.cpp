// Every fund and account command through the command driver process, pointed at a local HTTPS
// service with --service-origin and --ca-file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_process.h"
#include "https_server.h"
#include "simulation/dates.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using test::HttpsServer;
using test::Received;
using test::Reply;

// The reply for both login and password reset. Ids 4 and 8 expect these exact bytes inside "ok",
// so the driver must pass the object through unchanged.
const std::string auth_answer =
    R"({"token":"tok-1","token_type":"Bearer","expires_in_hours":72,)"
    R"("user":{"id":7,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"}})";

// Returns the index of the first line equal to `line`, or lines.size() when no line matches, so
// comparing the result against size() tests whether the line is present.
std::size_t position(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(FundDriver, RunsEveryFundAndAccountCommandAgainstTheService) {
  test::TempDataDir dir;
  HttpsServer server(false);
  const std::string fund_item =
      R"({"code":"000001","name":"华夏","total_score":0.5,"total_score_rank":1,)"
      R"("profitable_months":2,"catch_up_score":0.1,"drawdown_score":0.2})";
  // The ranking (id 1) and index (id 2) commands both read this path. One row is enough to match
  // both of their shapes below.
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[" + fund_item + "]"});
  server.reply("GET", "/api/v1/funds/000001/history",
               {.body = R"([{"trade_date":"2024-01-02","nav":1.5}])"});
  // The rank request fails, yet id 3 still answers ok. The history event carries an empty
  // period_profit_ranks instead of an error.
  server.reply("GET", "/api/v1/funds/000001/rank", {.status = 500});
  server.reply("POST", "/api/v1/auth/login", {.body = auth_answer});
  server.reply("POST", "/api/v1/auth/register", {.status = 409});
  // The keys are out of order and 2.50 has a trailing zero. Id 6 expects {"a":2.5,"b":1}, so the
  // driver writes the value out anew rather than copying the text.
  server.reply("POST", "/api/v1/auth/register/send-code", {.body = R"({"b":1,"a":2.50})"});
  // A 204 with no body is still parsed as JSON, so id 7 fails with the EOF text.
  server.reply("POST", "/api/v1/auth/password-reset/send-code", {.status = 204});
  server.reply("POST", "/api/v1/auth/password-reset", {.body = auth_answer});
  server.reply("GET", "/api/v1/users/me",
               {.body = R"({"id":7,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"})"});

  // One command per line. Id 10 leaves out the required code so that the argument error is
  // checked.
  auto run = test::run_driver(
      NUVEK_DRIVER_PATH,
      {
          R"({"id":1,"cmd":"get_fund_ranking_from_server","args":{"token":"drv","perPage":1}})",
          R"({"id":2,"cmd":"get_fund_index_from_server","args":{"token":"drv"}})",
          R"({"id":3,"cmd":"get_fund_history","args":{"token":"drv","code":"000001","name":"x"}})",
          R"({"id":4,"cmd":"user_login","args":{"email":"a@b.c","password":"pw"}})",
          R"({"id":5,"cmd":"user_register","args":{"email":"a@b.c","code":"1","password":"pw"}})",
          R"({"id":6,"cmd":"user_register_send_code","args":{"email":"a@b.c"}})",
          R"({"id":7,"cmd":"user_password_reset_send_code","args":{"email":"a@b.c"}})",
          R"({"id":8,"cmd":"user_password_reset_complete","args":{"email":"a@b.c","code":"1","password":"pw"}})",
          R"({"id":9,"cmd":"user_me","args":{"token":"drv"}})",
          R"({"id":10,"cmd":"get_fund_history","args":{"token":"drv"}})",
      },
      {"--service-origin", server.origin(), "--ca-file", HttpsServer::ca_file()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;

  // This is the start of a row as the driver writes it: total_score comes out as "score", and the
  // absent ath_score comes out as null.
  const std::string row =
      R"({"code":"000001","name":"华夏","score":0.5,"catch_up_score":0.1,"drawdown_score":0.2,)"
      R"("ath_score":null,)";
  // The event takes its name from the command's args ("x") and its period name from one_year. Its
  // metrics are zero because none were passed.
  const std::string history_event =
      R"({"event":"fund-history-result","payload":{"code":"000001","period":"one_year",)"
      R"("history":{"code":"000001","name":"x","points":[{"date":"2024-01-02","nav":1.5}],)"
      R"("metrics":{"score":0.0,"total_profit_rank":0,"profitable_periods":0,)"
      R"("period_profit_ranks":[],"period_unit":"month"}},"error":null}})";
  const std::vector<std::string> expected = {
      history_event,
      R"({"id":3,"ok":null})",
      R"({"id":4,"ok":)" + auth_answer + "}",
      R"({"id":5,"err":"register HTTP 409 Conflict"})",
      R"({"id":6,"ok":{"a":2.5,"b":1}})",
      R"({"id":7,"err":"password reset send code json: EOF while parsing a value at line 1 column 0"})",
      R"({"id":8,"ok":)" + auth_answer + "}",
      R"({"id":9,"ok":{"id":7,"email":"a@b.c","created_at":"2024-01-01T00:00:00Z"}})",
      R"({"id":10,"err":"invalid args `code` for command `get_fund_history`: command get_fund_history missing required key code"})",
  };
  for (const std::string& line : expected)
    EXPECT_NE(position(run.lines, line), run.lines.size()) << line;
  // The event must be written before the command's own reply.
  EXPECT_LT(position(run.lines, history_event), position(run.lines, R"({"id":3,"ok":null})"));
  // The two index answers, whose rows carry more keys than checked here.
  int index_answers = 0;
  for (const std::string& line : run.lines) {
    // Id 1 answers a page object: one row, page 1, per_page 1 and total 1.
    if (line.starts_with(R"({"id":1,"ok":{"items":[)" + row) &&
        line.ends_with(R"(],"page":1,"per_page":1,"total":1}})")) {
      ++index_answers;
    }
    if (line.starts_with(R"({"id":2,"ok":[)" + row) && line.ends_with("]}")) ++index_answers;
  }
  EXPECT_EQ(index_answers, 2);
  // Nine exact lines plus the two index answers, so the driver writes nothing else.
  EXPECT_EQ(run.lines.size(), expected.size() + 2);

  // The commands gave no end date, so each request carries the current date as today_string
  // formats it.
  const std::string today = sim::today_string();
  for (const Received& r : server.received()) {
    if (r.path == "/api/v1/funds/full_index") {
      // The index is requested sorted by total_score.
      EXPECT_EQ(r.query, "sort_by=total_score&end=" + today);
    } else if (r.path.starts_with("/api/v1/funds/000001/")) {
      // Any request under the fund's path, whether history or rank, sends 1y for the one_year
      // period named in the event.
      EXPECT_EQ(r.query, "period=1y&end=" + today);
    }
  }
}

}  // namespace
}  // namespace nuvek
