#include "base/large_block.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

#include "base/secure.hpp"

namespace tainik {
namespace {

std::size_t roundUp(std::size_t bytes) {
  return (bytes + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
  const std::size_t length = roundUp(bytes);
  // Mapped one huge page longer than needed, so that an aligned stretch can be cut out of it.
  void* mapped = ::mmap(nullptr, length + kLargeBlock, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + length + kLargeBlock;
  if (end > aligned + length) {
    ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Both are requests: a system without huge pages, or one that keeps them for itself, still
  // gives ordinary pages, and a kernel that cannot leave a mapping out of dumps still maps it.
  // Huge pages only for the stretches that `bytes` fills whole: a huge page at the end, of which
  // the block uses a part, would be resident in full as soon as that part is touched.
  ::madvise(block, bytes / kLargeBlock * kLargeBlock, MADV_HUGEPAGE);
  ::madvise(block, length, MADV_DONTDUMP);
  return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept { ::munmap(block, roundUp(bytes)); }

void wipeLarge(void* block, std::size_t bytes) noexcept {
  // /proc/self/pagemap has one word per page of the address space: bit 63 set when the page is
  // in memory, bit 62 when it is swapped out. A page with neither was never written (nor read).
  constexpr std::uint64_t kHeld = std::uint64_t{3} << 62;
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t to = from + bytes;
  const auto wipeRange = [&](std::uintptr_t begin, std::uintptr_t end) {
    begin = std::max(begin, from);
    end = std::min(end, to);
    if (begin < end) wipe(reinterpret_cast<void*>(begin), end - begin);
  };
  const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (map < 0) {
    wipe(block, bytes);
    return;
  }
  std::uint64_t words[512];
  for (std::uintptr_t page = from / pageSize * pageSize; page < to;) {
    const std::size_t count =
        std::min<std::size_t>((to - page + pageSize - 1) / pageSize, std::size(words));
    const auto want = static_cast<ssize_t>(count * sizeof(std::uint64_t));
    const auto offset = static_cast<off_t>(page / pageSize * sizeof(std::uint64_t));
    if (::pread(map, words, static_cast<std::size_t>(want), offset) != want) {
      wipeRange(page, to);  // unreadable from here on: the rest is wiped whole
      break;
    }
    for (std::size_t i = 0; i < count;) {
      if ((words[i] & kHeld) == 0) {
        ++i;
        continue;
      }
      // A run of pages that held something, wiped in one go.
      std::size_t end = i + 1;
      while (end < count && (words[end] & kHeld) != 0) ++end;
      wipeRange(page + i * pageSize, page + end * pageSize);
      i = end;
    }
    page += count * pageSize;
  }
  ::close(map);
}

namespace {

class LargeBlocks final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    if (mappedLarge(bytes) && align <= kLargeBlock) return allocateLarge(bytes);
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t align) override {
    if (mappedLarge(bytes) && align <= kLargeBlock) {
      releaseLarge(block, bytes);
    } else {
      ::operator delete(block, bytes, std::align_val_t(align));
    }
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

std::pmr::memory_resource* largeBlocks() {
  static LargeBlocks resource;
  return &resource;
}

}  // namespace tainik
