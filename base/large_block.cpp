#include "base/large_block.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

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
