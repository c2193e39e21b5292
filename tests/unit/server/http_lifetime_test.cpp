// The shared HTTP client around the lives of the execution contexts that wait on it: answers
// delivered as a pool ends, requests in flight when a pool or the process ends. Here rather than
// among the integration tests so that the sanitizer runs see them.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "faulty_servers.h"
#include "https_server.h"
#include "server/http.h"
#include "temp_data_dir.h"

namespace nuvek {
namespace {

using test::HttpsServer;

server::HttpRequest get(const std::string& origin, const std::string& path) {
  server::HttpRequest request;
  request.url = origin + path;
  request.ca_file = HttpsServer::ca_file();
  return request;
}

// Counts answers and wakes the waiting test thread at the last one.
struct Tally {
  std::atomic<int> left;
  std::atomic<int> wrong{0};

  explicit Tally(int n) : left(n) {}
  void answer(bool right) {
    if (!right) ++wrong;
    if (left.fetch_sub(1) == 1) left.notify_all();
  }
  void wait() {
    for (int now = left.load(); now != 0; now = left.load())
      left.wait(now);
  }
};

void start(asio::thread_pool& pool, const std::string& origin, int i, Tally& tally) {
  std::string path = "/api/v1/r" + std::to_string(i);
  asio::co_spawn(pool, server::http_request(get(origin, path)),
                 [&tally, path](std::exception_ptr e, Result<server::HttpResponse> r) {
                   tally.answer(!e && r && r->status == 200 && r->body == '"' + path + '"');
                 });
}

// Each round ends its pool the moment the last answer has been seen, as the benchmark does:
// the client must be done with the pool's executor by then.
TEST(HttpLifetime, PoolsEndRightAfterTheirLastAnswer) {
  HttpsServer server;
  server.handle([](const test::Received& r) { return test::Reply{.body = '"' + r.path + '"'}; });
  constexpr int rounds = 40;
  // Under wine a burst of 100 fresh TLS connections fails as "invalid server response".
  const int per_round = test::running_under_wine() ? 6 : 100;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Tally tally(per_round);
    {
      asio::thread_pool pool(3);
      std::thread outside([&] {
        for (int i = 0; i < per_round / 2; ++i)
          start(pool, server.origin(), i, tally);
      });
      for (int i = per_round / 2; i < per_round; ++i) {
        asio::post(pool, [&pool, &server, &tally, i] { start(pool, server.origin(), i, tally); });
      }
      outside.join();
      tally.wait();
    }
    ASSERT_EQ(tally.wrong.load(), 0);
  }
}

// Waits until `silent` has accepted `n` connections.
void wait_accepted(const test::SilentServer& silent, std::size_t n) {
  for (int i = 0; i < 2000 && silent.accepted() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A context that ends with requests in flight takes them along: nothing is delivered to it
// afterwards, its handlers are destroyed, and the transfers end. (libcurl opens one connection
// for the requests to one host, WinHTTP one for each.)
TEST(HttpLifetime, AContextEndingWithRequestsInFlightEndsTheirTransfers) {
  // Wine's WinHTTP keeps a TLS handshake in progress after its request closes.
  const bool sees_closing = !test::running_under_wine();
  test::SilentServer silent;
  std::atomic<int> answered{0};
  {
    asio::thread_pool pool(2);
    for (int i = 0; i < 4; ++i) {
      asio::co_spawn(pool, server::http_request(get(silent.origin(), "/x")),
                     [&](std::exception_ptr, Result<server::HttpResponse>) { ++answered; });
    }
    wait_accepted(silent, 1);
    ASSERT_GE(silent.accepted(), 1u);
    pool.stop();
  }
  const std::size_t first = silent.accepted();
  if (sees_closing) {
    EXPECT_TRUE(silent.wait_closed(first));
  }
  {
    asio::io_context io;
    asio::co_spawn(io, server::http_request(get(silent.origin(), "/y")),
                   [&](std::exception_ptr, Result<server::HttpResponse>) { ++answered; });
    while (silent.accepted() <= first)
      io.run_for(std::chrono::milliseconds(10));
  }
  if (sees_closing) {
    EXPECT_TRUE(silent.wait_closed(silent.accepted()));
  }
  EXPECT_EQ(answered.load(), 0);
  if (!sees_closing) {
    GTEST_SKIP() << "wine's WinHTTP keeps a TLS handshake in progress after its request closes: "
                    "the connections' closing is not seen there";
  }
}

// The process ends cleanly while requests wait, whatever their pool.
TEST(HttpLifetimeDeathTest, TheProcessExitsCleanlyWithRequestsInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static test::SilentServer silent;
        static asio::thread_pool pool(2);
        // Spawned on the pool, each request is sent before co_spawn returns, so all are in
        // flight when the exit begins. (One that starts later is answered "the HTTP client has
        // stopped".)
        std::promise<void> sent;
        asio::post(pool, [&sent] {
          for (int i = 0; i < 8; ++i) {
            asio::co_spawn(pool, server::http_request(get(silent.origin(), "/x")),
                           [](std::exception_ptr, Result<server::HttpResponse>) { std::abort(); });
          }
          sent.set_value();
        });
        sent.get_future().wait();
        wait_accepted(silent, 1);
        std::exit(silent.accepted() >= 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nuvek
