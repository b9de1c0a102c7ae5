#include "base/allocator.hpp"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tainik {

void tuneAllocator() {
  // Above the largest snapshot of a big vault (about 6 MB for 10000 items), well below the
  // memory a desktop app may hold.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void prefaultHeap(std::size_t bytes) {
  // In blocks below the mapping threshold, so they come from the heap and return to it; no
  // more than the trim threshold keeps.
  constexpr std::size_t kBlock = 4 * 1024 * 1024;
  constexpr std::size_t kMost = 48 * 1024 * 1024;
  std::vector<void*> blocks;
  for (std::size_t done = 0; done < std::min(bytes, kMost); done += kBlock) {
    void* block = std::malloc(kBlock);
    if (block == nullptr) break;
    explicit_bzero(block, kBlock);  // a plain memset of memory never read could be left out
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
}

}  // namespace tainik
