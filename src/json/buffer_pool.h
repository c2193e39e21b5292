#pragma once
// Large text buffers kept for reuse: answer bodies, file texts, writer output. Fresh large blocks
// cost a page fault for every page written, and glibc hands freed ones back to the system, so
// without reuse every big answer would fault its whole size in again.
#include <cstddef>
#include <string>

namespace nuvek::json {

// Buffers below this size are not worth keeping: they come cheaply from the allocator.
inline constexpr std::size_t pooled_buffer_min = 64 * 1024;

// An empty buffer with room for `size` bytes, reused when one is kept.
std::string take_buffer(std::size_t size);

// Keeps `buffer` for a later take_buffer() when it is large enough and room is left.
void give_buffer(std::string buffer);

}  // namespace nuvek::json
