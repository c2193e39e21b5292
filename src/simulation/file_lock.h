#pragma once
// One lock per data file inside the process, so that changes of one file that overlap (two
// windows changing one project) apply one after the other instead of the last write silently
// dropping the other. Waiting suspends the coroutine; no worker thread blocks.
//
//   {
//     FileLock lock = co_await lock_file(path_text);
//     load ... change ... save
//   }   // the next waiter resumes here
#include <boost/asio/awaitable.hpp>
#include <string>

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

 private:
  friend asio::awaitable<FileLock> lock_file(std::string key);
  explicit FileLock(std::string key) : key_(std::move(key)), held_(true) {}

  std::string key_;
  bool held_ = false;
};

// Resumes once this task alone holds `key`'s lock; waiters are served in arrival order.
asio::awaitable<FileLock> lock_file(std::string key);

// The lock of a project's file, keyed by its path; none when the data folder is unknown (the
// load then fails anyway).
asio::awaitable<FileLock> lock_project_file(std::string id);

}  // namespace nuvek::sim
