#include "simulation/file_lock.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "model/data_dir.h"

namespace nuvek::sim {
namespace {

struct Waiter {
  virtual ~Waiter() = default;
  virtual void grant() = 0;
};

template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  // Resumed through its own executor, never inside the releasing task's call.
  void grant() override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, std::move(handler));
  }
  Handler handler;
};

}  // namespace

struct FileLock::Entry {
  std::deque<std::unique_ptr<Waiter>> waiters;
  // Held while the holder writes and while a removal runs; `removed` is reset for each holder.
  std::mutex write_mutex;
  bool removed = false;
};

namespace {

using Entry = FileLock::Entry;

// A key is present while its lock is held; it is erased when the last holder leaves. Lock order:
// registry_mutex before an entry's write_mutex.
std::mutex registry_mutex;
std::unordered_map<std::string, Entry> registry;

struct InitiateLock {
  template <class Handler>
  void operator()(Handler handler, const std::string& key, Entry** granted) const {
    std::unique_lock guard(registry_mutex);
    auto [it, fresh] = registry.try_emplace(key);
    // Nodes stay put, so the entry's address holds until it is erased by its last holder.
    *granted = &it->second;
    if (!fresh) {
      it->second.waiters.push_back(std::make_unique<HandlerWaiter<Handler>>(std::move(handler)));
      return;
    }
    guard.unlock();
    HandlerWaiter<Handler>(std::move(handler)).grant();
  }
};

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : key_(std::move(other.key_)),
      entry_(std::exchange(other.entry_, nullptr)),
      held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    entry_ = std::exchange(other.entry_, nullptr);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Status FileLock::write(const std::function<Status()>& write, std::string_view removed) {
  if (!held_ || !entry_) return write();
  std::lock_guard guard(entry_->write_mutex);
  if (entry_->removed) return fail(std::string(removed));
  return write();
}

void FileLock::release() noexcept {
  if (!held_) return;
  held_ = false;
  entry_ = nullptr;
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard guard(registry_mutex);
    auto it = registry.find(key_);
    if (it == registry.end()) return;
    if (it->second.waiters.empty()) {
      registry.erase(it);
      return;
    }
    next = std::move(it->second.waiters.front());
    it->second.waiters.pop_front();
    // The next holder loads the file afresh: a removal before that shows in its load.
    std::lock_guard write(it->second.write_mutex);
    it->second.removed = false;
  }
  next->grant();
}

asio::awaitable<FileLock> lock_file(std::string key) {
  InitiateLock initiate;
  Entry* entry = nullptr;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      initiate, asio::use_awaitable, key, &entry);
  co_return FileLock(std::move(key), entry);
}

Status remove_locked_file(const std::string& key, const std::function<Status()>& remove) {
  std::lock_guard guard(registry_mutex);
  auto it = registry.find(key);
  if (it == registry.end()) return remove();
  std::lock_guard write(it->second.write_mutex);
  Status removed = remove();
  if (removed) it->second.removed = true;
  return removed;
}

Status save_locked_project(FileLock& lock, const model::SimulationProjectStored& project) {
  return lock.write([&] { return model::save_simulation_project(project); }, "模拟项目不存在");
}

asio::awaitable<FileLock> lock_project_file(std::string id) {
  auto file = model::simulation_project_path(id);
  if (!file) co_return FileLock();
  co_return co_await lock_file(file->string());
}

}  // namespace nuvek::sim
