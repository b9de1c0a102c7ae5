#include "base/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace tainik {

void secureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      throw std::runtime_error("secure random source failed");
    }
    done += static_cast<std::size_t>(chunk);
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes out(count);
  secureRandom(out);
  return out;
}

}  // namespace tainik
