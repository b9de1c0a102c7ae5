#include "base/secret_string.hpp"

#include <string.h>

namespace tainik {

namespace {
// Deeper than any one task goes with a secret in hand: JSON parsing and writing keep buffers of
// a few kilobytes each, key derivation less.
constexpr std::size_t kScrubBytes = 256 * 1024;
}  // namespace

__attribute__((noinline)) void scrubStack() {
  char area[kScrubBytes];
  explicit_bzero(area, sizeof area);
  // Keeps the compiler from treating the area as dead and dropping the call.
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace tainik
