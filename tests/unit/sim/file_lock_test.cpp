/*
 * Tests lock_file, which a coroutine awaits to get a FileLock for a key string. Holders of one key
 * run one at a time, holders of different keys do not wait for each other, and a lock that is
 * moved or released more than once hands the key on once. Tasks run on an asio thread pool, and
 * each is waited for through a future.
 */
#include "simulation/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

namespace nuvek::sim {
namespace {

// inside counts the holders at this moment and most records the peak; both are atomic because
// holders of different keys may run at once.
struct Counters {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  int done = 0;  // changed only under the lock
};

asio::awaitable<void> hold(std::string key, Counters& c, std::chrono::milliseconds pause) {
  FileLock lock = co_await lock_file(std::move(key));
  int now = ++c.inside;
  int seen = c.most.load();
  // Raises most to now unless another thread has stored a higher value; a failed
  // compare_exchange_weak reloads seen, so the loop ends once most is at least now.
  while (now > seen && !c.most.compare_exchange_weak(seen, now)) {
  }
  // Holding the lock across a timer gives overlapping holders time to be seen in the counters.
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
  // The FileLock is destroyed when the coroutine ends, so both counters change while the key is
  // still held.
  ++c.done;
  --c.inside;
}

void run_all(asio::thread_pool& pool, std::vector<asio::awaitable<void>> tasks) {
  std::vector<std::future<void>> ends;
  // Every task is spawned before any is waited for, so they compete for the lock.
  for (auto& t : tasks)
    ends.push_back(asio::co_spawn(pool, std::move(t), asio::use_future));
  for (auto& e : ends)
    e.get();
}

TEST(FileLock, HoldersOfOneKeyTakeTurnsAndNoneIsLost) {
  asio::thread_pool pool(4);
  Counters c;
  std::vector<asio::awaitable<void>> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back(hold("/x/sim-1.json", c, std::chrono::milliseconds(2)));
  run_all(pool, std::move(tasks));
  // A peak of 1 means no two holders of one key overlapped; 20 finishes mean no waiter was
  // dropped.
  EXPECT_EQ(c.most.load(), 1);
  EXPECT_EQ(c.done, 20);
}

TEST(FileLock, DifferentKeysDoNotWaitForEachOther) {
  asio::thread_pool pool(4);
  Counters c;
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(hold("/x/a", c, std::chrono::milliseconds(200)));
  tasks.push_back(hold("/x/b", c, std::chrono::milliseconds(200)));
  run_all(pool, std::move(tasks));
  // Both 200 ms holds were seen at once, so the second key did not wait for the first.
  EXPECT_EQ(c.most.load(), 2);
}

TEST(FileLock, ReleasedEarlyOrMovedStillHandsOnOnce) {
  asio::thread_pool pool(2);
  auto body = []() -> asio::awaitable<int> {
    std::string key = "k";
    FileLock a = co_await lock_file(key);
    FileLock b = std::move(a);
    a.release();  // moved from: nothing to release
    b.release();
    b.release();
    FileLock c = co_await lock_file(key);  // would hang if the key were still held
    co_return 1;
  };
  EXPECT_EQ(asio::co_spawn(pool, body(), asio::use_future).get(), 1);
}

}  // namespace
}  // namespace nuvek::sim
