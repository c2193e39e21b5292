// The fund index cache: the last answer serves the same token, sort key and end date for 480 ms
// after it was stored, without a request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "https_server.h"
#include "log_capture.h"
#include "run_task.h"
#include "server/fund.h"

namespace nuvek {
namespace {

using test::HttpsServer;
using test::Received;
using test::Reply;
using test::run_task;
using Items = std::vector<model::FundListItem>;

// Answers the index with one fund named after the number of the request, "answer-1" first.
struct IndexService {
  // Atomic because the handler writes it while the test reads it. Comparing it before and after a
  // call tells a cache hit from a miss.
  std::atomic<int> count{0};
  // Sets the status of every following answer. The failure test switches it to 500 partway
  // through.
  std::atomic<int> status{200};
  HttpsServer server;

  IndexService() {
    server.handle([this](const Received&) {
      // n starts at 1, so the first answer is named answer-1.
      int n = ++count;
      return Reply{.status = status.load(),
                   .body = R"([{"code":"000001","name":"answer-)" + std::to_string(n) +
                           R"(","total_score":0.5,"total_score_rank":1,"profitable_months":2,)"
                           R"("catch_up_score":0.1,"drawdown_score":0.2}])"};
    });
  }
};

// Folds a result into one comparable string: the error with an "error: " prefix, "empty", or the
// first fund's name.
std::string name_of(const Result<Items>& items) {
  if (!items) return "error: " + items.error();
  return items->empty() ? "empty" : items->front().name;
}

// The defaults are the key most calls share. Each test uses its own tokens, so an entry left by
// another test never matches.
Result<Items> index(std::string token, std::string sort_by = "total_score",
                    std::string end = "2024-01-02") {
  return run_task(server::get_fund_index(std::move(token), std::move(sort_by), std::move(end)));
}

TEST(FundIndexCache, ASecondCallWithinTheWindowIsAnsweredWithoutARequest) {
  IndexService service;
  test::LogCapture log;
  auto first = index("cache-hit");
  ASSERT_EQ(name_of(first), "answer-1");
  // Changing the returned copy must not reach the stored entry, and the hit below still reads
  // answer-1.
  first->front().name = "changed by the caller";
  auto second = index("cache-hit");
  EXPECT_EQ(name_of(second), "answer-1");
  EXPECT_EQ(service.count, 1);
  EXPECT_EQ(service.server.received().size(), 1u);

  // The hit is logged at DEBUG under the fund module's target.
  auto hits = log.lines_with("get_fund_index cache hit");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(hits[0].find(" DEBUG nuvek_lib::server::fund: get_fund_index cache hit"),
            std::string::npos)
      << hits[0];
  // Only the request that went out is timed.
  EXPECT_EQ(log.lines_with("get_fund_index duration: ").size(), 1u);
}

TEST(FundIndexCache, AnEntryOlderThanTheWindowIsFetchedAgainAndReplaced) {
  IndexService service;
  ASSERT_EQ(name_of(index("cache-old")), "answer-1");
  // 500 ms is past the 480 ms window.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(name_of(index("cache-old")), "answer-2");
  // The refetched answer replaced the old entry, so this call is a hit.
  EXPECT_EQ(name_of(index("cache-old")), "answer-2");
  EXPECT_EQ(service.count, 2);
}

TEST(FundIndexCache, AnotherTokenSortKeyOrEndDateMissesAndReplacesTheEntry) {
  IndexService service;
  struct Case {
    const char* token;
    const char* sort_by;
    const char* end;
  };
  // Each case differs from A in one part, some only by letter case or a trailing space. Keys
  // therefore compare exactly, with no trimming or case folding.
  const Case others[] = {
      {"cache-key-b", "total_score", "2024-01-02"},  {"cache-key-a", "Total_score", "2024-01-02"},
      {"cache-key-a", "total_score ", "2024-01-02"}, {"cache-key-a", "total_score", "2024-01-03"},
      {"cache-key-a", "total_score", "2024-01-02 "},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(std::string(c.token) + "|" + c.sort_by + "|" + c.end);
    ASSERT_TRUE(index("cache-key-a"));  // a hit or a miss: the entry is A's now
    int before = service.count;
    ASSERT_TRUE(index(c.token, c.sort_by, c.end));
    // This call missed.
    EXPECT_EQ(service.count, before + 1);
    ASSERT_TRUE(index("cache-key-a"));
    // The cache holds a single entry, so the miss replaced A's entry and asking for A again sends
    // a request too.
    EXPECT_EQ(service.count, before + 2);
  }
}

TEST(FundIndexCache, AFailedRequestLeavesTheEntry) {
  IndexService service;
  ASSERT_EQ(name_of(index("cache-kept")), "answer-1");
  // From here on every request fails. The two failures below miss the entry, one by token and one
  // by end date.
  service.status = 500;
  EXPECT_EQ(name_of(index("cache-other")), "error: fund index all HTTP 500 Internal Server Error");
  EXPECT_EQ(name_of(index("cache-kept", "total_score", "2024-01-05")),
            "error: fund index all HTTP 500 Internal Server Error");
  // Neither failure stored or evicted anything, so the first entry still answers. This relies on
  // the test finishing inside the 480 ms window.
  EXPECT_EQ(name_of(index("cache-kept")), "answer-1");
  // Three requests reached the service: the first answer and the two failures.
  EXPECT_EQ(service.count, 3);
}

}  // namespace
}  // namespace nuvek
