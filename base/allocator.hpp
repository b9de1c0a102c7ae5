#pragma once

#include <cstddef>

namespace tainik {

// Tunes the C library's allocator for this program's pattern: every state event builds a text
// of several megabytes (the whole vault as JSON) and drops it again. By default each such
// buffer is a fresh mapping from the kernel, and touching its pages costs more than writing the
// JSON. Kept in the heap instead, the memory is reused from one event to the next. Call once,
// first thing in main().
void tuneAllocator();

// Touches about `bytes` of fresh heap and frees it again. The memory stays in the heap (see
// tuneAllocator), so the next large buffers find their pages already mapped: the first touch of
// a page traps to the kernel (on a virtual machine also to the host), which costs more than
// filling it. For a moment when the thread would otherwise wait anyway.
void prefaultHeap(std::size_t bytes);

}  // namespace tainik
