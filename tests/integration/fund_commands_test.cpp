// The fund index, fund ranking and fund history commands through dispatch_command, against a
// local HTTPS service.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "command_recorder.h"
#include "https_server.h"
#include "json/dom.h"
#include "simulation/dates.h"

namespace nuvek {
namespace {

using test::CommandRun;
using test::HttpsServer;
using test::Received;
using test::Reply;
using test::run_command;

// A parse failure records a non-fatal test failure showing the error and the text, and whatever
// `v` holds is still returned.
json::Value parse(const std::string& text) {
  json::Value v;
  std::string error;
  EXPECT_TRUE(json::read_text(text, v, error)) << error << ": " << text;
  return v;
}

// Linear scan that returns the first member with the key, or nullptr when `v` is not an object or
// lacks the key. Callers dereference the result directly.
const json::Value* member(const json::Value& v, std::string_view key) {
  const auto* object = std::get_if<json::Object>(&v.data);
  if (!object) return nullptr;
  for (const auto& [k, value] : *object) {
    if (k == key) return &value;
  }
  return nullptr;
}

// The `code` of every row of a JSON array of ranking rows.
std::vector<std::string> row_codes(const json::Value& rows) {
  std::vector<std::string> codes;
  // std::get throws if `rows` is not an array or a code is not a string, which turns a malformed
  // answer into a test error.
  for (const json::Value& row : std::get<json::Array>(rows.data))
    codes.push_back(std::get<std::string>(member(row, "code")->data));
  return codes;
}

// `ath` is spliced in raw, so callers pass numeric text or the default null. Scores go through
// std::to_string, so 0.2 becomes 0.200000. Every row has total_score_rank 1 and profitable_months
// 2.
std::string fund(const std::string& code, double score, double catch_up, double drawdown,
                 const char* ath = "null") {
  return R"({"code":")" + code + R"(","name":"n)" + code + R"(","total_score":)" +
         std::to_string(score) + R"(,"total_score_rank":1,"profitable_months":2,)" +
         R"("catch_up_score":)" + std::to_string(catch_up) + R"(,"drawdown_score":)" +
         std::to_string(drawdown) + R"(,"ath_score":)" + ath + "}";
}

// Four funds in the service's order c, a, d, b (see the orderings below).
const std::string four_funds = "[" + fund("c", 0.2, 0.9, 0.1) + "," +
                               fund("a", 0.8, 0.1, 0.5, "0.3") + "," + fund("d", 0.5, 0.4, 0.9) +
                               "," + fund("b", 0.8, 0.7, 0.2, "0.6") + "]";

TEST(FundIndexCommand, AnswersTheWholeIndexSortedByTheKey) {
  HttpsServer server;
  // Every request to the index path gets the same four rows.
  server.reply("GET", "/api/v1/funds/full_index", {.body = four_funds});
  const std::string today = sim::today_string();
  struct Case {
    std::string args;
    std::string query;
    std::vector<std::string> order;
  };
  // The sort is descending. By total_score: a and b tie at 0.8 and keep the service order (a
  // before b), then d at 0.5 and c at 0.2. By drawdown: d .9, a .5, b .2, c .1. By catch_up: c .9,
  // b .7, d .4, a .1. By ath: b .6, a .3, then the nulls c and d in service order. A missing or
  // null sortBy means total_score, and a missing, null or blank endDate means today. The endDate
  // is trimmed. A key in other letter case is sent as written but sorts like total_score.
  const Case cases[] = {
      {R"({"token":"ix-1"})", "sort_by=total_score&end=" + today, {"a", "b", "d", "c"}},
      {R"({"token":"ix-2","sortBy":null,"endDate":null})",
       "sort_by=total_score&end=" + today,
       {"a", "b", "d", "c"}},
      {R"({"token":"ix-3","sortBy":"drawdown_score","endDate":" 2024-01-02\t"})",
       "sort_by=drawdown_score&end=2024-01-02",
       {"d", "a", "b", "c"}},
      {R"({"token":"ix-4","sortBy":"catch_up_score","endDate":"   "})",
       "sort_by=catch_up_score&end=" + today,
       {"c", "b", "d", "a"}},
      {R"({"token":"ix-5","sortBy":"ath_score"})",
       "sort_by=ath_score&end=" + today,
       {"b", "a", "c", "d"}},
      {R"({"token":"ix-6","sortBy":"Catch_Up_Score"})",
       "sort_by=Catch_Up_Score&end=" + today,
       {"a", "b", "d", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Cleared so that each case's single request is checked on its own.
    server.clear_received();
    CommandRun run = run_command("get_fund_index_from_server", c.args);
    ASSERT_TRUE(run.routed && run.answered);
    ASSERT_TRUE(run.ok) << run.payload;
    EXPECT_EQ(row_codes(parse(run.payload)), c.order);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].query, c.query);
    // The index command answers directly and emits no events.
    EXPECT_TRUE(run.events.empty());
  }
}

TEST(FundIndexCommand, RejectsWithTheIndexTextOrTheArgumentError) {
  HttpsServer server;
  server.reply("GET", "/api/v1/funds/full_index", {.status = 401});
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The ranking command makes the same index request, so its 401 carries the same text. The token
  // with a newline is refused while the request is built. The other cases fail on argument types,
  // including negative, string and fractional page values.
  const Case cases[] = {
      {"get_fund_index_from_server", R"({"token":"ix-401"})",
       "fund index all HTTP 401 Unauthorized"},
      {"get_fund_ranking_from_server", R"({"token":"rk-401"})",
       "fund index all HTTP 401 Unauthorized"},
      {"get_fund_index_from_server", R"({"token":"a\nb"})",
       "fund index all request: invalid value for header Authorization: it holds CR, LF or NUL"},
      {"get_fund_index_from_server", "{}",
       "invalid args `token` for command `get_fund_index_from_server`: command "
       "get_fund_index_from_server missing required key token"},
      {"get_fund_index_from_server", R"({"token":"t","sortBy":1})",
       "invalid args `sortBy` for command `get_fund_index_from_server`: invalid type: integer `1`, "
       "expected a string"},
      {"get_fund_ranking_from_server", R"({"token":"t","page":-1})",
       "invalid args `page` for command `get_fund_ranking_from_server`: invalid value: integer "
       "`-1`, expected u64"},
      {"get_fund_ranking_from_server", R"({"token":"t","perPage":"5"})",
       "invalid args `perPage` for command `get_fund_ranking_from_server`: invalid type: string "
       "\"5\", expected u64"},
      {"get_fund_ranking_from_server", R"({"token":"t","page":1.5})",
       "invalid args `page` for command `get_fund_ranking_from_server`: invalid type: floating "
       "point `1.5`, expected u64"},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = run_command(c.command, c.args);
    ASSERT_TRUE(run.answered);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.payload, c.error);
    // Only errors that quote an HTTP status came from a reply. The final count shows that every
    // other case sent nothing.
    if (std::string(c.error).find(" HTTP ") != std::string::npos) ++requests;
  }
  EXPECT_EQ(server.received().size(), static_cast<std::size_t>(requests));
}

TEST(FundRankingCommand, PagesThroughTheSortedIndex) {
  HttpsServer server;
  // 450 funds whose scores are a permutation, so that the sorted order differs from the sent one.
  std::string body = "[";
  std::vector<std::pair<double, std::string>> by_score;
  for (int i = 0; i < 450; ++i) {
    std::string code = "F" + std::to_string(i);
    // 7919 shares no factor with 450, so i × 7919 mod 450 visits each value 0 to 449 once and
    // every score is distinct. For example, i = 1 gives 7919 − 17 × 450 = 269, a score of 269/450.
    double score = ((i * 7919) % 450) / 450.0;
    by_score.emplace_back(score, code);
    body += (i ? "," : "") + fund(code, score, 0, 0);
  }
  body += "]";
  // The expected ranking is by descending score. Because the scores are distinct, the order is
  // unique.
  std::stable_sort(by_score.begin(), by_score.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  server.reply("GET", "/api/v1/funds/full_index", {.body = body});

  struct Case {
    std::string args;
    std::size_t first;  // position in the sorted list of the page's first row
    std::size_t size;
    const char* page;
    const char* per_page;
  };
  // The defaults are page 1 and perPage 200, and null means the default. Page 3 holds positions
  // 400 to 449, which is 50 rows. Page 4 is past the end and empty. With perPage 449, page 2 holds
  // only position 449. The two huge pages must come back empty, with page echoed exactly as sent.
  const Case cases[] = {
      {R"({"token":"rk-pages"})", 0, 200, "1", "200"},
      {R"({"token":"rk-pages","page":null,"perPage":null})", 0, 200, "1", "200"},
      {R"({"token":"rk-pages","page":2,"perPage":200})", 200, 200, "2", "200"},
      {R"({"token":"rk-pages","page":3,"perPage":200})", 400, 50, "3", "200"},
      {R"({"token":"rk-pages","page":4,"perPage":200})", 0, 0, "4", "200"},
      {R"({"token":"rk-pages","page":2,"perPage":449})", 449, 1, "2", "449"},
      {R"({"token":"rk-pages","page":18446744073709551615,"perPage":200})", 0, 0,
       "18446744073709551615", "200"},
      {R"({"token":"rk-pages","page":92233720368547760,"perPage":200})", 0, 0, "92233720368547760",
       "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = run_command("get_fund_ranking_from_server", c.args);
    ASSERT_TRUE(run.answered && run.ok) << run.payload;
    json::Value page = parse(run.payload);
    std::vector<std::string> expected;
    // The expected page is by_score positions [first, first + size).
    for (std::size_t i = c.first; i < c.first + c.size; ++i)
      expected.push_back(by_score[i].second);
    EXPECT_EQ(row_codes(*member(page, "items")), expected);
    // The keys in their order, after the rows.
    std::string tail =
        std::string(R"(],"page":)") + c.page + R"(,"per_page":)" + c.per_page + R"(,"total":450})";
    EXPECT_TRUE(run.payload.starts_with(R"({"items":[)")) << run.payload.substr(0, 40);
    EXPECT_TRUE(run.payload.ends_with(tail)) << run.payload.substr(run.payload.size() - 80);
  }
  const std::string today = sim::today_string();
  // Every request asks for the whole index with the default key and today's end, whatever the
  // page. Paging happens over the answer.
  for (const Received& r : server.received())
    EXPECT_EQ(r.query, "sort_by=total_score&end=" + today);
}

TEST(FundRankingCommand, SortsAndRequestsByTheKeyAsWritten) {
  HttpsServer server;
  server.reply("GET", "/api/v1/funds/full_index", {.body = four_funds});
  struct Case {
    const char* args;
    const char* query;
    std::vector<std::string> order;
  };
  // ath_score puts the nulls last. The upper-case key is sent unchanged but orders like
  // total_score. perPage 2 keeps the first two drawdown rows, d then a.
  const Case cases[] = {
      {R"({"token":"rk-ath","sortBy":"ath_score","endDate":"2024-01-02"})",
       "sort_by=ath_score&end=2024-01-02",
       {"b", "a", "c", "d"}},
      {R"({"token":"rk-case","sortBy":"CATCH_UP_SCORE","endDate":"  2024-01-02  "})",
       "sort_by=CATCH_UP_SCORE&end=2024-01-02",
       {"a", "b", "d", "c"}},
      {R"({"token":"rk-dd","sortBy":"drawdown_score","perPage":2,"endDate":"2024-01-02"})",
       "sort_by=drawdown_score&end=2024-01-02",
       {"d", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    server.clear_received();
    CommandRun run = run_command("get_fund_ranking_from_server", c.args);
    ASSERT_TRUE(run.answered && run.ok) << run.payload;
    EXPECT_EQ(row_codes(*member(parse(run.payload), "items")), c.order);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].query, c.query);
  }
  // An empty index still answers with the default page and per_page and a total of 0.
  server.reply("GET", "/api/v1/funds/full_index", {.body = "[]"});
  CommandRun empty = run_command("get_fund_ranking_from_server", R"({"token":"rk-empty"})");
  EXPECT_EQ(empty.payload, R"({"items":[],"page":1,"per_page":200,"total":0})");
}

// History and rank answers for the fund history command.
const Reply good_history{
    .body = R"([{"trade_date":"2024-01-03","nav":1.5},{"trade_date":"2024-01-02","nav":1}])"};
// Both lists arrive newest first. The result lists points oldest first, and the ranks come out as
// [9,8], so the November rank precedes the December one.
const Reply good_rank{
    .body = R"([{"month_end":"2023-12-31","rank":8},{"month_end":"2023-11-30","rank":9}])"};

// One server serves both endpoints: a path ending in /rank gets the rank reply and every other
// path gets the history reply. The mutex guards the replies, because the handler runs on the
// server's side while answer() replaces them.
class HistoryService {
 public:
  HistoryService() {
    server_.handle([this](const Received& r) {
      std::lock_guard lock(mutex_);
      // The reply is copied out under the lock, so a concurrent answer() cannot change it
      // mid-copy.
      return r.path.ends_with("/rank") ? rank_ : history_;
    });
  }
  // The answers from now on; forgets what was received.
  void answer(Reply history, Reply rank) {
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
    rank_ = std::move(rank);
    server_.clear_received();
  }
  std::vector<Received> received() const { return server_.received(); }

 private:
  std::mutex mutex_;
  Reply history_ = good_history;
  Reply rank_ = good_rank;
  HttpsServer server_;  // last: stops before the members its handler uses are gone
};

TEST(FundHistoryCommand, EmitsTheResultThenAnswersNull) {
  const std::string today = sim::today_string();
  const std::string points =
      R"("points":[{"date":"2024-01-02","nav":1.0},{"date":"2024-01-03","nav":1.5}])";
  struct Case {
    const char* args;
    const char* period_code;
    std::string payload;
  };
  // A missing or null period means one_year, sent as 1y. TWO_YEARS in any letter case is sent as
  // 2y and echoed as written. The name is trimmed, and an empty or missing name becomes the code.
  // Given metrics keep score, total rank and profitable periods, but period_profit_ranks and
  // period_unit always come from the rank service.
  const Case cases[] = {
      {R"({"token":"t","code":"000001"})", "1y",
       R"({"code":"000001","period":"one_year","history":{"code":"000001","name":"000001",)" +
           points +
           R"(,"metrics":{"score":0.0,"total_profit_rank":0,"profitable_periods":0,)"
           R"("period_profit_ranks":[9,8],"period_unit":"month"}},"error":null})"},
      {R"({"token":"t","code":"000001","period":"TWO_YEARS","name":"  华夏 ",)"
       R"("metrics":{"score":0.5,"total_profit_rank":3,"profitable_periods":2,)"
       R"("period_profit_ranks":[1],"period_unit":"week"}})",
       "2y",
       R"({"code":"000001","period":"TWO_YEARS","history":{"code":"000001","name":"华夏",)" +
           points +
           R"(,"metrics":{"score":0.5,"total_profit_rank":3,"profitable_periods":2,)"
           R"("period_profit_ranks":[9,8],"period_unit":"month"}},"error":null})"},
      {R"({"token":"t","code":"000001","period":null,"metrics":null,"name":""})", "1y",
       R"({"code":"000001","period":"one_year","history":{"code":"000001","name":"000001",)" +
           points +
           R"(,"metrics":{"score":0.0,"total_profit_rank":0,"profitable_periods":0,)"
           R"("period_profit_ranks":[9,8],"period_unit":"month"}},"error":null})"},
  };
  HistoryService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    service.answer(good_history, good_rank);
    CommandRun run = run_command("get_fund_history", c.args);
    ASSERT_TRUE(run.answered);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.payload, "null");
    // The result arrives as exactly one event, emitted before the command's own null answer.
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_TRUE(run.event_before_answer);
    EXPECT_EQ(run.events[0].name, "fund-history-result");
    EXPECT_EQ(run.events[0].payload, c.payload);
    auto got = service.received();
    // One history request and one rank request, both with the same period code and today's end.
    ASSERT_EQ(got.size(), 2u);
    for (const Received& r : got)
      EXPECT_EQ(r.query, std::string("period=") + c.period_code + "&end=" + today);
  }
}

TEST(FundHistoryCommand, FailuresGoIntoTheEventNotTheAnswer) {
  struct Case {
    const char* name;
    Reply history;
    Reply rank;
    const char* code;
    const char* error;
  };
  // A 404 from history, an empty history list, or a code holding a slash each become the event's
  // error text. The command itself still succeeds with null, and the period falls back to
  // one_year.
  const Case cases[] = {
      {"404", {.status = 404}, {.body = "[]"}, "000001", "fund list HTTP 404 Not Found"},
      {"empty", {.body = "[]"}, {.body = "[]"}, "000001", "基金历史数据为空"},
      {"slash", {.status = 404}, {.status = 404}, "a/b", "fund list HTTP 404 Not Found"},
  };
  HistoryService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.answer(c.history, c.rank);
    std::string args = std::string(R"({"token":"t","code":")") + c.code + R"("})";
    CommandRun run = run_command("get_fund_history", args);
    ASSERT_TRUE(run.answered);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.payload, "null");
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].payload, std::string(R"({"code":")") + c.code +
                                         R"(","period":"one_year","history":null,"error":")" +
                                         c.error + R"("})");
  }
}

TEST(FundHistoryCommand, ArgumentErrorsRejectWithoutEventOrRequest) {
  HistoryService service;
  struct Case {
    const char* args;
    const char* error;
  };
  // The missing code is reported when only the token is given, and the missing token when only the
  // code is given. With both metrics and name of the wrong type, metrics is reported.
  const Case cases[] = {
      {R"({"token":"t"})",
       "invalid args `code` for command `get_fund_history`: command get_fund_history missing "
       "required key code"},
      {R"({"code":"1"})",
       "invalid args `token` for command `get_fund_history`: command get_fund_history missing "
       "required key token"},
      {R"({"token":"t","code":"1","period":2})",
       "invalid args `period` for command `get_fund_history`: invalid type: integer `2`, expected "
       "a string"},
      {R"({"token":"t","code":"1","metrics":"x","name":5})",
       "invalid args `metrics` for command `get_fund_history`: invalid type: string \"x\", "
       "expected struct ScoreBreakdown"},
      {R"({"token":"t","code":"1","name":5})",
       "invalid args `name` for command `get_fund_history`: invalid type: integer `5`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CommandRun run = run_command("get_fund_history", c.args);
    ASSERT_TRUE(run.answered);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.payload, c.error);
    EXPECT_TRUE(run.events.empty());
  }
  // No argument error reaches the service.
  EXPECT_TRUE(service.received().empty());
}

}  // namespace
}  // namespace nuvek
