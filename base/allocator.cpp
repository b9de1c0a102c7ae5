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

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace tainik
