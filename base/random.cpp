#include "base/random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tainik {
namespace {

void fromGenerator(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX));
    if (RAND_bytes(out + done, chunk) != 1) {
      throw std::runtime_error("secure random source failed");
    }
    done += static_cast<std::size_t>(chunk);
  }
}

// Small draws (a nonce and an id for every item sealed) come from a block of the generator's
// output drawn at once: each RAND_bytes call asks the kernel for the process id to notice a
// fork, which costs more than the draw itself on a virtual machine. The block is per thread,
// wiped as it is handed out and when its thread ends, and dropped in the child of a fork (the
// only thread the child has is the one that forked), so no two processes ever hand out the same
// bytes.
struct Pool {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = bytes.size();
  ~Pool() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

thread_local Pool pool;

void dropPoolInChild() {
  OPENSSL_cleanse(pool.bytes.data(), pool.bytes.size());
  pool.used = pool.bytes.size();
}

constexpr std::size_t kPooledUpTo = 64;

}  // namespace

void secureRandom(std::span<std::uint8_t> out) {
  if (out.empty()) return;  // an empty span may have no storage to copy into
  if (out.size() > kPooledUpTo) return fromGenerator(out.data(), out.size());
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, dropPoolInChild); });
  if (pool.bytes.size() - pool.used < out.size()) {
    fromGenerator(pool.bytes.data(), pool.bytes.size());
    pool.used = 0;
  }
  std::uint8_t* from = pool.bytes.data() + pool.used;
  std::memcpy(out.data(), from, out.size());
  OPENSSL_cleanse(from, out.size());  // handed out once only
  pool.used += out.size();
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes out(count);
  secureRandom(out);
  return out;
}

}  // namespace tainik
