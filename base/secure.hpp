#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tainik {

// Overwrites memory in a way the optimiser may not drop.
inline void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }
inline void wipe(std::string& s) {
  wipe(s.data(), s.size());
  s.clear();
}
inline void wipe(std::vector<std::uint8_t>& v) {
  wipe(v.data(), v.size());
  v.clear();
}

// A fixed-size secret (a key or an intermediate hash) that is wiped when it is dropped.
// Copies are allowed because keys are handed between the loop and workers by value; every copy
// wipes itself.
template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  bool operator==(const Secret& other) const {
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace tainik
