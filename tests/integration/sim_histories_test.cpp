// Batched fund searches of the valuation, against a local HTTPS service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "client_scopes.h"
#include "faulty_servers.h"
#include "fund_service_stub.h"
#include "https_server.h"
#include "run_task.h"
#include "server/request.h"
#include "sim_support.h"
#include "simulation/histories.h"

namespace nuvek {
namespace {

using namespace test;
using sim::FundHistoryMap;

// Returns n codes as six-digit zero-padded numbers, e.g. codes(3) is 000000, 000001, 000002. They
// come in ascending order, so a sorted copy of what was sent can be compared with them directly.
std::vector<std::string> codes(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(fmt::format("{:06}", i));
  return out;
}

// The searches run on a strand of their own; the deadline of the task that asks for them still
// ends them.
TEST(SimHistories, SearchesEndByTheDeadlineOfTheirTask) {
  DrippingServer dripping;
  EndpointScope endpoint(dripping.origin());
  // A rate floor of 1 and a 600 s service timeout let the trickle go on, so only the 1 s deadline
  // given to within_deadline can end the searches.
  LimitsScope limits({.min_rate = 1, .service_timeout = std::chrono::seconds(600)});
  auto fetch = server::within_deadline(sim::fetch_fund_histories(codes(450), "t"),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(1));
  // The outer value tells whether any answer came within 20 s; the inner one holds the fetch
  // result, expected to be the timeout error.
  auto map = run_within(std::move(fetch), std::chrono::seconds(20));
  ASSERT_TRUE(map) << "no answer within 20 s";
  ASSERT_FALSE(*map);
  EXPECT_TRUE(map->error().starts_with("fund list json: Operation timed out after "))
      << map->error();
}

// 450 codes give chunks of 200, 200 and 50. A multiset is used because the chunks may arrive in
// any order. The sorted concatenation equals the input, so no code is lost or sent twice.
TEST(SimHistories, CodesGoInChunksOf200AllAtOnce) {
  HttpsServer server;
  FundServiceStub service(server);
  for (const auto& c : codes(450))
    service.fund(c, "n", {{"2024-01-01", 1}});
  auto map = run_task(sim::fetch_fund_histories(codes(450), "t"));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->size(), 450u);
  auto searches = service.searches();
  ASSERT_EQ(searches.size(), 3u);
  std::multiset<std::size_t> sizes;
  std::vector<std::string> all;
  for (const auto& s : searches) {
    sizes.insert(s.size());
    all.insert(all.end(), s.begin(), s.end());
  }
  EXPECT_EQ(sizes, (std::multiset<std::size_t>{200, 200, 50}));
  std::ranges::sort(all);
  EXPECT_EQ(all, codes(450));

  server.clear_received();
  // An empty code list yields an empty map and sends no request at all.
  auto none = run_task(sim::fetch_fund_histories({}, "t"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(server.received().empty());
}

TEST(SimHistories, OneFailedChunkFailsTheWholeFetch) {
  HttpsServer server;
  // Only the request carrying 000200, the first code of the second chunk, fails; every other chunk
  // answers one fund.
  server.handle([](const Received& r) {
    if (r.body.find("\"000200\"") != std::string::npos) return Reply{.status = 500};
    return Reply{.body = R"([{"code":"000000","name":"n","history":[]}])"};
  });
  auto map = run_task(sim::fetch_fund_histories(codes(450), "t"));
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "fund list HTTP 500 Internal Server Error");
}

// The other searches are ended, not waited for: the failure is answered while they are held.
TEST(SimHistories, OneFailedChunkEndsTheOtherSearches) {
  HttpsServer server;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool gave_up = false;  // a held search was not ended by the client
  int held = 0;
  // The handler runs once per chunk. The failing chunk waits up to 10 s for the other two to be
  // held, and the others block up to 30 s for the release.
  server.handle([&](const Received& r) {
    if (r.body.find("\"000200\"") != std::string::npos) {
      // Fails once the other two searches are being held.
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return held == 2; });
      return Reply{.status = 500};
    }
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; })) {
      // Set when a held search is still waiting after 30 s, which means the client never ended it.
      gave_up = true;
    }
    return Reply{.body = "[]"};
  });
  auto map = run_task(sim::fetch_fund_histories(codes(450), "t"));
  // Assigned under the lock below, together with the release.
  bool answered_while_held;
  {
    std::lock_guard lock(mutex);
    // True only if run_task returned while both held searches were still blocked, i.e. the fetch
    // answered the failure without waiting for them.
    answered_while_held = !released && !gave_up;
    // Released after reading the flag so that the blocked handlers return before the server is
    // destroyed.
    released = true;
    changed.notify_all();
  }
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error(), "fund list HTTP 500 Internal Server Error");
  EXPECT_TRUE(answered_while_held);
}

TEST(SimHistories, LaterDuplicatesWinAndUnaskedCodesAreKept) {
  HttpsServer server;
  // The first chunk (000000 to 000199) answers fund X twice, with nav 1 then 2. The second chunk
  // (000200) answers X with nav 3.
  server.handle([](const Received& r) {
    if (r.body.find("\"000000\"") != std::string::npos) {
      return Reply{.body = R"([{"code":"X","name":"","history":[{"date":"d","nav":1}]},)"
                           R"({"code":"X","name":"","history":[{"date":"d","nav":2}]}])"};
    }
    return Reply{.body = R"([{"code":"X","name":"","history":[{"date":"d","nav":3}]}])"};
  });
  // Entries are keyed by the code the service returns, not the code asked for, so 201 codes
  // collapse to the single entry X.
  auto map = run_task(sim::fetch_fund_histories(codes(201), "t"));
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("X").at(0).nav, 3);  // the second chunk's answer comes later
  // 000000 was asked for but never answered, so it gets no entry.
  EXPECT_FALSE(map->contains("000000"));
}

TEST(SimHistories, HoldingHistoriesAskOnlyForMissingFundsOnceEach) {
  HttpsServer server;
  FundServiceStub service(server);
  service.fund("A", "a", {{"2024-01-01", 1}});
  service.fund("B", "b", {{"2024-01-01", 2}});
  auto p = sample_project();
  // Four lots on the codes A, B, A, a.
  p.holdings = {
      sample_lot("lot-1", "A", "2024-03-01", 1, 1), sample_lot("lot-2", "B", "2024-03-01", 1, 1),
      sample_lot("lot-3", "A", "2024-03-01", 1, 1), sample_lot("lot-4", "a", "2024-03-01", 1, 1)};
  FundHistoryMap map;
  ASSERT_TRUE(run_task(sim::load_holding_histories(map, p, "t")));
  // One search with each code once, in first-seen order, with case kept. The stub knows no fund
  // "a", so only A and B are filled.
  EXPECT_EQ(service.searches(), (std::vector<std::vector<std::string>>{{"A", "B", "a"}}));
  EXPECT_EQ(map.size(), 2u);  // "a" is not "A"

  server.clear_received();
  // A map that already holds A makes the loader ask only for B and a, and A's held points stay as
  // they were.
  FundHistoryMap held{{"A", {{"kept", 9}}}};
  ASSERT_TRUE(run_task(sim::load_holding_histories(held, p, "t")));
  EXPECT_EQ(service.searches(), (std::vector<std::vector<std::string>>{{"B", "a"}}));
  EXPECT_EQ(held.at("A").at(0).date, "kept");

  server.clear_received();
  p.holdings.clear();
  FundHistoryMap empty;
  // A project without holdings sends no request.
  ASSERT_TRUE(run_task(sim::load_holding_histories(empty, p, "t")));
  EXPECT_TRUE(server.received().empty());

  service.fail("search", 500);
  FundHistoryMap untouched{{"Q", {}}};
  p.holdings = {sample_lot("lot-1", "A", "2024-03-01", 1, 1)};
  // A failed search makes the load fail and leaves the map with its one prior entry.
  EXPECT_FALSE(run_task(sim::load_holding_histories(untouched, p, "t")));
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace nuvek
