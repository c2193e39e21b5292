// Fund searches of about 2 MB each over the one shared client against the loopback HTTPS test
// server: one alone, three one after another, and three at once. Three at once should take about
// as long as the slowest single search, not as long as the three in a row.
//
// The service answers at once, so the client's own work is all there is to wait for (the one
// I/O thread reads and decrypts the three answers in turn), or after 20 ms (/20), as a remote
// service busy with the search would.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "https_server.h"
#include "json/record.h"
#include "model/fund.h"
#include "server/fund.h"

namespace {

namespace asio = boost::asio;
using nuvek::model::FundSearchHistoryItem;

// 80 funds × 750 NAV points, about 2 MB of JSON.
const std::string& search_answer() {
  static const std::string text = [] {
    std::vector<FundSearchHistoryItem> funds(80);
    for (std::size_t i = 0; i < funds.size(); ++i) {
      funds[i].code = std::to_string(100000 + i);
      funds[i].name = "成长混合" + std::to_string(i);
      for (int d = 0; d < 750; ++d) {
        char date[16];
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 20 + d / 300, 1 + d / 25 % 12,
                      1 + d % 25);
        funds[i].history.push_back({date, 1.0 + 0.0001 * static_cast<double>(d * (i + 1) % 997)});
      }
    }
    return nuvek::json::write_compact(funds);
  }();
  return text;
}

std::atomic<int> service_delay_ms{0};

// Starts the service, answering after `delay_ms`.
void service(int delay_ms) {
  static nuvek::test::HttpsServer server;
  static bool ready = [] {
    server.handle([](const nuvek::test::Received&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(service_delay_ms.load()));
      return nuvek::test::Reply{.body = search_answer()};
    });
    return true;
  }();
  (void)ready;
  service_delay_ms = delay_ms;
}

// Starts `n` searches at once on a pool and waits for all; aborts on a failed search, so that a
// broken set-up cannot pass for a fast one.
void searches_at_once(asio::thread_pool& pool, int n) {
  std::atomic<int> left{n};
  std::atomic<bool> failed{false};
  for (int i = 0; i < n; ++i) {
    std::vector<std::string> codes{"100000"};
    asio::co_spawn(pool, nuvek::server::search_fund("bench", std::move(codes)),
                   [&](std::exception_ptr e, auto result) {
                     if (e || !result || result->size() != 80) failed = true;
                     left.fetch_sub(1);
                     left.notify_one();
                   });
  }
  for (int now = left.load(); now != 0; now = left.load())
    left.wait(now);
  if (failed) {
    std::fputs("search failed\n", stderr);
    std::abort();
  }
}

void BM_OneSearch(benchmark::State& state) {
  service(static_cast<int>(state.range(0)));
  asio::thread_pool pool(3);
  searches_at_once(pool, 1);  // connect and warm up outside the timing
  for (auto _ : state)
    searches_at_once(pool, 1);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(search_answer().size()));
}

void BM_ThreeSearchesInARow(benchmark::State& state) {
  service(static_cast<int>(state.range(0)));
  asio::thread_pool pool(3);
  searches_at_once(pool, 1);
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i)
      searches_at_once(pool, 1);
  }
}

void BM_ThreeSearchesAtOnce(benchmark::State& state) {
  service(static_cast<int>(state.range(0)));
  asio::thread_pool pool(3);
  searches_at_once(pool, 3);
  for (auto _ : state)
    searches_at_once(pool, 3);
}

BENCHMARK(BM_OneSearch)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeSearchesInARow)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeSearchesAtOnce)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
