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
  ::madvise(block, length, MADV_HUGEPAGE);
  ::madvise(block, length, MADV_DONTDUMP);
  return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept { ::munmap(block, roundUp(bytes)); }

}  // namespace tainik
