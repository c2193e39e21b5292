#pragma once
// Tasks for the main thread, posted from any thread and run there in the order posted.
#include <functional>
#include <mutex>
#include <vector>

namespace nuvek::shell {

class MainQueue {
 public:
  // `wake` is called on the posting thread when a task arrives at an empty queue; it must make
  // the main thread call drain() soon (the toolkit's idle callback).
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> task);
  // Main thread: runs the tasks posted so far; those they post wait for the next drain.
  void drain();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool woken_ = false;
};

}  // namespace nuvek::shell
