/*
 * Keeps a mutex-guarded list of large strings, sorted by capacity, behind take_buffer and
 * give_buffer. A take hands out the smallest kept buffer whose capacity fits the request, or a
 * fresh one, and always returns it emptied with room reserved. A give keeps a buffer of pooled
 * size while the total capacity held stays within max_held, evicting smaller buffers first to make
 * room.
 */
#include "json/buffer_pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace nuvek::json {
namespace {

class BufferPool {
 public:
  // The pool holds at most 32 MiB of capacity in total, and a single buffer larger than this is
  // never kept.
  static constexpr std::size_t max_held = 32 << 20;

  std::string take(std::size_t size) {
    std::string out;
    if (size >= pooled_buffer_min) {
      std::lock_guard lock(mutex_);
      // The smallest that fits.
      auto fit = std::ranges::lower_bound(free_, size, {}, &std::string::capacity);
      if (fit != free_.end()) {
        out = std::move(*fit);
        held_ -= out.capacity();
        free_.erase(fit);
      }
    }
    // A reused buffer keeps its capacity, so the reserve does nothing then. A request below
    // pooled_buffer_min never takes the lock.
    out.clear();
    out.reserve(size);
    return out;
  }

  void give(std::string buffer) {
    std::size_t size = buffer.capacity();
    if (size < pooled_buffer_min || size > max_held) return;
    std::lock_guard lock(mutex_);
    // The smallest go first when room runs out.
    while (held_ + size > max_held && !free_.empty() && free_.front().capacity() < size) {
      held_ -= free_.front().capacity();
      free_.erase(free_.begin());
    }
    // The room may still be short when every remaining buffer is at least as large as this one.
    // The new buffer is dropped in that case.
    if (held_ + size > max_held) return;
    held_ += size;
    // upper_bound keeps the list ascending, and places a buffer after the buffers of equal
    // capacity.
    auto at = std::ranges::upper_bound(free_, size, {}, &std::string::capacity);
    free_.insert(at, std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;  // by capacity, ascending
  std::size_t held_ = 0;
};

BufferPool& pool() {
  static BufferPool* p = new BufferPool;  // never destroyed: buffers come back until exit
  return *p;
}

}  // namespace

std::string take_buffer(std::size_t size) {
  return pool().take(size);
}

void give_buffer(std::string buffer) {
  pool().give(std::move(buffer));
}

}  // namespace nuvek::json
