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

struct Entry {
  std::deque<std::unique_ptr<Waiter>> waiters;
};

// A key is present while its lock is held; it is erased when the last holder leaves.
std::mutex registry_mutex;
std::unordered_map<std::string, Entry> registry;

struct InitiateLock {
  template <class Handler>
  void operator()(Handler handler, const std::string& key) const {
    std::unique_lock guard(registry_mutex);
    auto [it, fresh] = registry.try_emplace(key);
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
    : key_(std::move(other.key_)), held_(std::exchange(other.held_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void FileLock::release() noexcept {
  if (!held_) return;
  held_ = false;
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
  }
  next->grant();
}

asio::awaitable<FileLock> lock_file(std::string key) {
  InitiateLock initiate;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate,
                                                                       asio::use_awaitable, key);
  co_return FileLock(std::move(key));
}

asio::awaitable<FileLock> lock_project_file(std::string id) {
  auto file = model::simulation_project_path(id);
  if (!file) co_return FileLock();
  co_return co_await lock_file(file->string());
}

}  // namespace nuvek::sim
