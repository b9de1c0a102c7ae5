#pragma once

#include <cstddef>
#include <memory_resource>

namespace tainik {

// Memory for the few very large blocks that hold decrypted items: the arena of a large vault's
// items and the text of its state, tens of megabytes each, taken afresh at every unlock. Mapped
// straight from the kernel, aligned to and asking for huge pages where the system grants them
// on request (transparent huge pages in "madvise" mode, Debian's default): touching the memory
// for the first time then costs one page fault per 2 MiB instead of 512, which on a virtual
// machine is most of the time an unlock of 100000 items takes. The blocks are also left out of
// core dumps, as they hold secrets. Released blocks go straight back to the system; the caller
// wipes them first. Any thread.
inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

// Under AddressSanitizer the large blocks come from the heap like the rest, so that it watches
// their bounds too.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMapLargeBlocks = false;
#else
inline constexpr bool kMapLargeBlocks = true;
#endif
#else
inline constexpr bool kMapLargeBlocks = true;
#endif

// Whether a block of `bytes` comes from allocateLarge.
inline constexpr bool mappedLarge(std::size_t bytes) {
  return kMapLargeBlocks && bytes >= kLargeBlock;
}

// A block of at least `bytes` (kLargeBlock or more), aligned to kLargeBlock; throws
// std::bad_alloc when the system has no memory for it.
void* allocateLarge(std::size_t bytes);
// Gives back a block from allocateLarge with the same `bytes`.
void releaseLarge(void* block, std::size_t bytes) noexcept;
// Overwrites the pages of such a block that ever held anything (in memory or swapped out), and
// only those: a block sized for the most a vault could need is often mostly untouched, and
// writing there would first have the kernel fault in and zero tens of megabytes, at a lock,
// only to overwrite them. Where the kernel does not tell which pages those are, all of them.
void wipeLarge(void* block, std::size_t bytes) noexcept;

// The same for standard containers: blocks of kLargeBlock and more from allocateLarge, smaller
// ones from the heap. It does not wipe: it is for memory that holds no secret, such as the
// nodes of an index over a large vault's items. Any thread.
std::pmr::memory_resource* largeBlocks();

}  // namespace tainik
