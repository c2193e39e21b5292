/*
 * Tests MainQueue, which takes a wake callback, accepts tasks from any thread through post, and
 * runs them only when drain is called. The first test checks three things: wakes come once per
 * batch of posts, tasks run in posting order, and a task posted during a drain waits for the next
 * drain and wakes again. The second test has four threads posting while another thread drains in a
 * loop. It checks that every thread's tasks all arrive, in that thread's order.
 */
#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nuvek::shell {
namespace {

TEST(MainQueue, WakesOncePerBatchAndRunsTasksInOrder) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] { ran.push_back(2); });
  // Two posts give one wake, because the second post finds a batch already pending.
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(ran.empty());
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // A task that posts from the main thread asks for the next drain, and waits for it.
  queue.post([&] {
    ran.push_back(3);
    queue.post([&] { ran.push_back(4); });
  });
  // The drain above emptied the queue, so this post starts a new batch and wakes again.
  EXPECT_EQ(wakes, 2);
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // Task 3's post ran inside the drain, so it raised a third wake and task 4 is left for the next
  // drain.
  EXPECT_EQ(wakes, 3);
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  queue.drain();  // nothing left
  EXPECT_EQ(ran.size(), 4u);
}

TEST(MainQueue, KeepsEachThreadsOrderAndLosesNothing) {
  std::atomic<int> wakes = 0;
  MainQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4, kTasks = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> done = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i)
        queue.post([&seen, t, i] { seen[t].push_back(i); });
    });
  std::thread main([&] {
    while (!done)
      queue.drain();
    // The loop can see done after the last posts but before draining them, so one final drain
    // picks up the rest.
    queue.drain();
  });
  for (auto& thread : threads)
    thread.join();
  done = true;
  main.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasks)) << t;
    for (int i = 0; i < kTasks; ++i)
      ASSERT_EQ(seen[t][i], i);
  }
  // Only a lower bound is checked, since how posts fall into batches depends on timing.
  EXPECT_GE(wakes, 1);
}

}  // namespace
}  // namespace nuvek::shell
