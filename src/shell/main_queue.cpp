/*
 * Tasks from any thread collect under the mutex; drain() swaps them out and runs them without the
 * lock held, so a task may post again.
 */
#include "shell/main_queue.h"

#include <utility>

namespace nuvek::shell {

void MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Only the first post since the last drain calls wake_.
    wake = !std::exchange(woken_, true);
  }
  if (wake) wake_();
}

void MainQueue::drain() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    woken_ = false;
  }
  for (auto& task : tasks)
    task();
}

}  // namespace nuvek::shell
