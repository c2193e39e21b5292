// The fund requests against a local HTTPS service: what they send, what they answer, their
// timing lines, and the history joined with its monthly ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "https_server.h"
#include "log_capture.h"
#include "run_task.h"
#include "server/fund.h"
#include "server/user.h"

namespace nuvek {
namespace {

using test::HttpsServer;
using test::Received;
using test::Reply;
using test::run_task;

// The answer lists code 2 before code 1 and gives dates newest first. The client keeps both orders
// as received.
TEST(SearchFund, SendsTheCodesAsGivenAndAnswersTheServiceOrder) {
  HttpsServer server;
  const std::string answer =
      R"([{"code":"2","name":"B","history":[]},)"
      R"({"code":"1","name":"A","history":[{"date":"2024-01-03","nav":1.25},)"
      R"({"date":"2024-01-02","nav":1.0}]}])";
  server.reply("POST", "/api/v1/funds/search", {.body = answer});
  struct Case {
    std::vector<std::string> codes;
    const char* body;
  };
  // Codes go out as given: the duplicate stays, the spaces are kept, and the quote is escaped only
  // as JSON requires. An empty list still sends an empty array.
  const Case cases[] = {
      {{"1", "1", " 2 ", "a\"b"}, R"({"codes":["1","1"," 2 ","a\"b"]})"},
      {{}, R"({"codes":[]})"},
  };
  for (const Case& c : cases) {
    // Clearing first makes received() hold only this case's request.
    server.clear_received();
    auto items = run_task(server::search_fund("tok", c.codes));
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].code, "2");
    EXPECT_EQ((*items)[1].history,
              (std::vector<model::PricePoint>{{"2024-01-03", 1.25}, {"2024-01-02", 1.0}}));
    ASSERT_EQ(server.received().size(), 1u);
    const Received r = server.received()[0];
    EXPECT_EQ(r.body, c.body);
    // The POST carries a bearer token and a JSON body, with an empty query.
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.query, "");
  }
}

TEST(FundRequests, QueriesInOrderFormEncodedAndTheCodeAsOnePathSegment) {
  HttpsServer server;
  // Every path is answered with an empty list, which parses for all four requests.
  server.handle([](const Received&) { return Reply{.body = "[]"}; });
  ASSERT_TRUE(run_task(server::fund::get_fund_history("t1", "000001", "all", "2024-01-02")));
  // The code holds path characters, and the query values hold a space and a plus.
  ASSERT_TRUE(run_task(server::get_fund_rank("t1", "a/b?c", "1 y", "2024+01")));
  // A dot-dot code and an empty end date.
  ASSERT_TRUE(run_task(server::fund::get_fund_history("t1", "..", "3y", "")));
  // A distinct token, so an index entry cached earlier cannot answer this call.
  ASSERT_TRUE(run_task(server::get_fund_index("t-query", "a b&c=d", "2024-01-02")));
  auto got = server.received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].path, "/api/v1/funds/000001/history");
  // Parameters keep their order: period, then end.
  EXPECT_EQ(got[0].query, "period=all&end=2024-01-02");
  // The slash and question mark are percent-encoded, so the code stays one path segment.
  EXPECT_EQ(got[1].path, "/api/v1/funds/a%2Fb%3Fc/rank");
  // Form encoding turns a space into + and a literal + into %2B.
  EXPECT_EQ(got[1].query, "period=1+y&end=2024%2B01");
  // The dots are encoded too, so ".." is not read as a parent segment.
  EXPECT_EQ(got[2].path, "/api/v1/funds/%2E%2E/history");
  // An empty end date is still sent as "end=".
  EXPECT_EQ(got[2].query, "period=3y&end=");
  EXPECT_EQ(got[3].path, "/api/v1/funds/full_index");
  // The & and = in the sort key are encoded, so the key stays one parameter.
  EXPECT_EQ(got[3].query, "sort_by=a+b%26c%3Dd&end=2024-01-02");
  for (const Received& r : got) {
    EXPECT_EQ(r.header("Authorization"),
              r.path.ends_with("full_index") ? "Bearer t-query" : "Bearer t1");
    // GET requests carry no body and no Content-Type.
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has_header("Content-Type"));
  }
}

TEST(FundRequests, EachSuccessWritesItsTimingLineAndNoFailureDoes) {
  HttpsServer server;
  // Captures lines from nuvek_lib at info level and above.
  test::LogCapture log("nuvek_lib=info");
  server.reply("POST", "/api/v1/funds/search", {.body = "[]"});
  server.reply("GET", "/api/v1/funds/1/history", {.body = "[]"});
  server.reply("GET", "/api/v1/funds/1/rank", {.body = "[]"});
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[]"});
  ASSERT_TRUE(run_task(server::search_fund("t-timing", {"1"})));
  ASSERT_TRUE(run_task(server::fund::get_fund_history("t-timing", "1", "1y", "2024-01-02")));
  ASSERT_TRUE(run_task(server::get_fund_rank("t-timing", "1", "1y", "2024-01-02")));
  ASSERT_TRUE(run_task(server::get_fund_index("t-timing", "total_score", "2024-01-02")));
  server.reply("GET", "/api/v1/users/me", {.body = R"({"id":1,"email":"a@b.c","created_at":"x"})"});
  // An account request. The count at the end shows it writes no timing line.
  ASSERT_TRUE(run_task(server::user_me("t-timing")));
  for (const char* op : {"search_fund", "get_fund_history", "get_fund_rank", "get_fund_index"}) {
    auto lines = log.lines_with(std::string(op) + " duration: ");
    ASSERT_EQ(lines.size(), 1u) << op;
    // Timing lines are INFO under the fund module's target.
    EXPECT_NE(lines[0].find(" INFO nuvek_lib::server::fund: "), std::string::npos) << lines[0];
    // "{number}{unit}" at the end of the line.
    std::string elapsed = lines[0].substr(lines[0].find("duration: ") + 10);
    EXPECT_TRUE(elapsed.ends_with("ms") || elapsed.ends_with("µs") || elapsed.ends_with("s"))
        << elapsed;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(elapsed[0]))) << elapsed;
  }
  // Four different failures: two HTTP statuses, a body of the wrong JSON type, and a body with
  // trailing characters.
  server.reply("POST", "/api/v1/funds/search", {.status = 500});
  server.reply("GET", "/api/v1/funds/1/history", {.body = "{}"});
  server.reply("GET", "/api/v1/funds/1/rank", {.status = 401});
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[] x"});
  EXPECT_FALSE(run_task(server::search_fund("t-timing", {"1"})));
  EXPECT_FALSE(run_task(server::fund::get_fund_history("t-timing", "1", "1y", "2024-01-02")));
  EXPECT_FALSE(run_task(server::get_fund_rank("t-timing", "1", "1y", "2024-01-02")));
  // A new token, so the successful index answer cached above does not answer in place of the
  // failing service.
  EXPECT_FALSE(run_task(server::get_fund_index("t-timing-2", "total_score", "2024-01-02")));
  // Still four: only the successes wrote timing lines.
  EXPECT_EQ(log.lines_with(" duration: ").size(), 4u);
  // Neither the account request nor the failures wrote anything else.
  EXPECT_EQ(log.lines().size(), 4u) << testing::PrintToString(log.lines());
}

TEST(LookupFundName, TheFirstItemOfTheTrimmedCodeDecides) {
  HttpsServer server;
  struct Case {
    const char* code;
    int status;
    const char* answer;
    std::optional<std::string> name;
  };
  // The first case trims the requested code, including the ideographic space U+3000, and also
  // trims the matching item's name. In the second, a blank name gives none and the later item with
  // the same code is not consulted. In the third, codes in the answer are compared untrimmed. In
  // the last three, an empty list, an HTTP error and unparsable JSON all give none rather than an
  // error.
  const Case cases[] = {
      {" 000001\u3000", 200,
       R"([{"code":"000002","name":"other","history":[]},)"
       R"({"code":"000001","name":"  华夏成长 ","history":[]}])",
       "华夏成长"},
      {"000001", 200,
       R"([{"code":"000001","name":" ","history":[]},{"code":"000001","name":"later","history":[]}])",
       std::nullopt},
      {"000001", 200, R"([{"code":" 000001","name":"spaced","history":[]}])", std::nullopt},
      {"000001", 200, "[]", std::nullopt},
      {"000001", 500, "[]", std::nullopt},
      {"000001", 200, "not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server.clear_received();
    server.reply("POST", "/api/v1/funds/search", {.status = c.status, .body = c.answer});
    EXPECT_EQ(run_task(server::lookup_fund_name("tok", c.code)), c.name);
    ASSERT_EQ(server.received().size(), 1u);
    // Every case sends only the trimmed code.
    EXPECT_EQ(server.received()[0].body, R"({"codes":["000001"]})");
  }
}

// History and rank answers; the two requests are held until both have arrived, so that a
// client sending them one after the other never gets its answers.
class HistoryService {
 public:
  // Each request counts itself, wakes any request already waiting, and waits up to 10 s for the
  // other request of its pair. A client that sent them one after the other would make the first
  // request wait out the timeout, and together() reports that.
  HistoryService() {
    server_.handle([this](const Received& r) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      arrived_.notify_all();
      if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= 2; })) {
        together_ = false;
      }
      // The reply is chosen by path: rank_ for a path ending in /rank, history_ for any other.
      return r.path.ends_with("/rank") ? rank_ : history_;
    });
  }

  // The answers of the next pair of requests; forgets what came before.
  void answer(Reply history, Reply rank) {
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
    rank_ = std::move(rank);
    // Resetting the count makes the next pair wait for each other again. Once the count reaches 2,
    // any further request passes at once.
    waiting_ = 0;
    together_ = true;
    // Clearing the record makes received() show only the next pair.
    server_.clear_received();
  }
  bool together() {
    std::lock_guard lock(mutex_);
    return together_;
  }
  std::vector<Received> received() const { return server_.received(); }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int waiting_ = 0;
  bool together_ = true;
  Reply history_;
  Reply rank_;
  HttpsServer server_;  // last: stops before the members its handler uses are gone
};

// The token, code and end date are fixed; only the period, metrics and name vary.
Result<server::FundHistoryDetail> fetch(std::string period,
                                        std::optional<model::ScoreBreakdown> metrics = {},
                                        std::optional<std::string> name = {}) {
  return run_task(server::fetch_fund_history_and_ranks(
      "tok", "000001", std::move(period), "2024-03-31", std::move(metrics), std::move(name)));
}

TEST(FundHistoryAndRanks, BothRequestsGoOutTogetherWithTheServiceCodeOfThePeriod) {
  struct Case {
    const char* period;
    const char* code;
  };
  // Period names match regardless of case. Anything unrecognized, including an empty name, a
  // service code such as 5y and a name with a leading space, falls back to 1y.
  const Case cases[] = {{"Two_Years", "2y"}, {"THREE_YEARS", "3y"}, {"one_year", "1y"},
                        {"", "1y"},          {"5y", "1y"},          {" two_years", "1y"}};
  HistoryService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    service.answer({.body = R"([{"trade_date":"2024-01-02","nav":1.0}])"}, {.body = "[]"});
    ASSERT_TRUE(fetch(c.period));
    EXPECT_TRUE(service.together());
    auto got = service.received();
    ASSERT_EQ(got.size(), 2u);
    // Sorted because the two requests may arrive in either order.
    std::vector<std::string> paths = {got[0].path, got[1].path};
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/funds/000001/history",
                                               "/api/v1/funds/000001/rank"}));
    for (const Received& r : got)
      EXPECT_EQ(r.query, std::string("period=") + c.code + "&end=2024-03-31");
  }
}

TEST(FundHistoryAndRanks, PointsAscendingRanksOldestFirstAndMetricsCarriedOver) {
  HistoryService service;
  // The dates are unsorted, with two points on one date, and the ranks below are listed out of
  // month order.
  const Reply history{
      .body = R"([{"trade_date":"2024-03-01","nav":1.1},{"trade_date":"2024-02-29","nav":1.0},)"
              R"({"trade_date":"2024-03-01","nav":1.2}])"};
  const Reply rank{
      .body = R"([{"month_end":"2024-03-31","rank":7},{"month_end":"2024-01-31","rank":9},)"
              R"({"month_end":"2024-02-29","rank":8}])"};
  service.answer(history, rank);
  model::ScoreBreakdown given{.score = 0.75,
                              .total_profit_rank = 12,
                              .profitable_periods = 5,
                              .period_profit_ranks = {1, 2, 3},
                              .period_unit = "week"};
  // The given metrics have their own ranks and unit, and the name is padded with spaces and a tab.
  auto detail = fetch("one_year", given, "  华夏成长\t");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->code, "000001");
  EXPECT_EQ(detail->name, "华夏成长");
  // Points are sorted by ascending date. The two on 2024-03-01 keep their answer order, 1.1 before
  // 1.2.
  EXPECT_EQ(detail->points, (std::vector<model::PricePoint>{
                                {"2024-02-29", 1.0}, {"2024-03-01", 1.1}, {"2024-03-01", 1.2}}));
  // Score, profit rank and profitable periods come from the given metrics. The ranks are replaced
  // by the service's ranks ordered by month_end (January 9, February 8, March 7), and the unit
  // becomes month.
  EXPECT_EQ(detail->metrics, (model::ScoreBreakdown{.score = 0.75,
                                                    .total_profit_rank = 12,
                                                    .profitable_periods = 5,
                                                    .period_profit_ranks = {9, 8, 7},
                                                    .period_unit = "month"}));

  // No name, an empty name, and a name of spaces alone (U+3000 included) all fall back to the
  // code.
  for (std::optional<std::string> name :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \u3000 ")}) {
    service.answer(history, rank);
    auto plain = fetch("one_year", std::nullopt, name);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->name, "000001");
    // Without given metrics the numbers are zero, but the ranks still come from the service.
    EXPECT_EQ(plain->metrics, (model::ScoreBreakdown{.score = 0,
                                                     .total_profit_rank = 0,
                                                     .profitable_periods = 0,
                                                     .period_profit_ranks = {9, 8, 7},
                                                     .period_unit = "month"}));
  }
}

TEST(FundHistoryAndRanks, OnlyARankFailureAfterAGoodHistoryIsWrittenOut) {
  struct Case {
    const char* name;
    Reply history;
    Reply rank;
    std::optional<std::string> error;  // none: a detail without ranks
    std::string warning;               // the rank failure's WARN message, "" for none
  };
  const std::string one_point = R"([{"trade_date":"2024-01-02","nav":1.0}])";
  // A rank failure after a good history gives a detail with no ranks and one WARN line carrying
  // the rank's error text. Any history failure becomes the result, and no warning is written even
  // when the rank also failed. An empty history, with or without spaces around it, is an error
  // even when the ranks are good.
  const Case cases[] = {
      {"rank 500",
       {.body = one_point},
       {.status = 500},
       std::nullopt,
       "get_fund_rank: fund list HTTP 500 Internal Server Error"},
      {"rank not json",
       {.body = one_point},
       {.body = "{}"},
       std::nullopt,
       "get_fund_rank: fund list json: invalid type: map, expected a sequence at line 1 column "
       "1"},
      {"history 401, rank 500",
       {.status = 401},
       {.status = 500},
       "fund list HTTP 401 Unauthorized",
       ""},
      {"history empty", {.body = "[]"}, {.status = 500}, "基金历史数据为空", ""},
      {"history empty, rank good",
       {.body = " [ ] "},
       {.body = R"([{"month_end":"x","rank":1}])"},
       "基金历史数据为空",
       ""},
      {"history bad",
       {.body = "{}"},
       {.body = "[]"},
       "fund list json: invalid type: map, expected a sequence at line 1 column 1",
       ""},
  };
  HistoryService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.answer(c.history, c.rank);
    // A fresh capture for each case, so warnings from earlier cases are not counted.
    test::LogCapture log("nuvek_lib=info");
    testing::internal::CaptureStderr();
    auto detail = fetch("one_year");
    // Only through the logger: nothing goes to the standard error stream on its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto warnings = log.lines_with("get_fund_rank: ");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].ends_with(" WARN nuvek_lib::server::fund: " + c.warning))
          << warnings[0];
    }
    if (c.error) {
      ASSERT_FALSE(detail);
      EXPECT_EQ(detail.error(), *c.error);
    } else {
      ASSERT_TRUE(detail) << detail.error();
      EXPECT_EQ(detail->points.size(), 1u);
      // The failed rank leaves the detail with no ranks, but the unit is still month.
      EXPECT_TRUE(detail->metrics.period_profit_ranks.empty());
      EXPECT_EQ(detail->metrics.period_unit, "month");
    }
  }
}

TEST(FundRequests, SequentialRequestsOfEveryKindShareOneConnection) {
  HttpsServer server;
  // Account paths are answered with an object, and fund paths with an empty list.
  server.handle([](const Received& r) {
    if (r.path.starts_with("/api/v1/auth/") || r.path == "/api/v1/users/me") {
      return Reply{.body = "{}"};
    }
    return Reply{.body = "[]"};
  });
  // Each round sends six requests. The two account results are not checked, only that the requests
  // went out.
  for (int i = 0; i < 5; ++i) {
    // A new token each round, so the index cache misses and every index call sends a request.
    std::string token = "t-conn-" + std::to_string(i);
    ASSERT_TRUE(run_task(server::search_fund(token, {"1"})));
    ASSERT_TRUE(run_task(server::get_fund_index(token, "total_score", "2024-01-02")));
    ASSERT_TRUE(run_task(server::fund::get_fund_history(token, "1", "1y", "2024-01-02")));
    ASSERT_TRUE(run_task(server::get_fund_rank(token, "1", "1y", "2024-01-02")));
    (void)run_task(server::user_me(token));
    (void)run_task(server::user_register_send_code("a@b.c"));
  }
  // Five rounds of six requests, all received.
  EXPECT_EQ(server.received().size(), 30u);
  // All thirty requests went over the first connection, reused from one request to the next.
  EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace nuvek
