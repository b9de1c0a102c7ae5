#pragma once

namespace tainik {

// Tunes the C library's allocator for this program's pattern: every state event builds a text
// of several megabytes (the whole vault as JSON) and drops it again. By default each such
// buffer is a fresh mapping from the kernel, and touching its pages costs more than writing the
// JSON. Kept in the heap instead, the memory is reused from one event to the next. Call once,
// first thing in main().
void tuneAllocator();

// Gives the heap's free memory back to the system: after the vault locks, the decrypted items
// and the texts built from them (wiped already) would otherwise keep the process as large as
// while it was open.
void releaseFreeMemory();

}  // namespace tainik
