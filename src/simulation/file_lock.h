#pragma once
// One lock per data file inside the process, so that changes of one file that overlap (two
// windows changing one project) apply one after the other instead of the last write silently
// dropping the other. Waiting suspends the coroutine; no worker thread blocks.
//
//   {
//     FileLock lock = co_await lock_file(path_text);
//     load ... change ...
//     lock.write([&] { return save(...); }, "gone");  // unless the file was removed meanwhile
//   }   // the next waiter resumes here
//
// The service requests made while a project's lock is held run within_lock_deadline().
//
// A removal (remove_locked_file) does not wait for the lock, since it runs on the main thread;
// it marks the holder instead, so that a change loaded before it never writes the file back.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "model/project.h"
#include "result.h"
#include "server/http.h"
#include "server/request.h"

namespace nuvek::sim {

namespace asio = boost::asio;

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Hands the lock to the next waiter, if any; a second call does nothing.
  void release() noexcept;

  // Runs `write` unless the file was removed since this lock was granted: then fails with
  // `removed` and writes nothing. A removal that comes during `write` waits for it.
  Status write(const std::function<Status()>& write, std::string_view removed);

  struct Entry;

 private:
  friend asio::awaitable<FileLock> lock_file(std::string key);
  FileLock(std::string key, Entry* entry) : key_(std::move(key)), entry_(entry), held_(true) {}

  std::string key_;
  Entry* entry_ = nullptr;  // the registry's, alive while held
  bool held_ = false;
};

// Resumes once this task alone holds `key`'s lock; waiters are served in arrival order.
asio::awaitable<FileLock> lock_file(std::string key);

// The lock of a project's file, keyed by its path; none when the data folder is unknown (the
// load then fails anyway).
asio::awaitable<FileLock> lock_project_file(std::string id);

// Runs `remove` for the file `key` now, without waiting for its lock; when it succeeds, the
// change holding the lock cannot write the file any more (FileLock::write fails).
Status remove_locked_file(const std::string& key, const std::function<Status()>& remove);

// Runs `task`, the part of a change that holds a lock, with all its fund service requests ending
// by one deadline: the client's service_timeout from now. A change queued behind it then waits
// on the service no longer than that, however many requests the holder makes one after another.
template <class T>
asio::awaitable<T> within_lock_deadline(asio::awaitable<T> task) {
  return server::within_deadline(
      std::move(task), std::chrono::steady_clock::now() + server::http_limits().service_timeout);
}

// save_simulation_project under the project's lock: "模拟项目不存在" when the project was
// deleted while the lock was held.
Status save_locked_project(FileLock& lock, const model::SimulationProjectStored& project);

}  // namespace nuvek::sim
