#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secret_string.hpp"
#include "base/secure.hpp"
#include "base/vault_error.hpp"

namespace tainik {

// A well-formed blob that does not open: too short to hold a nonce and a tag, or its tag does not
// authenticate (wrong key, wrong record, altered bytes). Callers turn it into their own message;
// it is kept apart from "Повреждённая запись", which means the blob's text itself is malformed.
class CryptoError : public VaultError {
 public:
  enum class Kind { kSize, kAuthentication, kPrimitive };
  explicit CryptoError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Stateless key derivation and sealing. Pure apart from the random source; safe on any thread.
// A sealed blob is "v1." + base64(nonce[12] | AES-256-GCM ciphertext | tag[16]), authenticated
// with "<id>|<coll>" of the record it belongs to.
namespace Crypto {

using Key = Secret<32>;

inline constexpr std::int64_t kIterations = 600000;
inline constexpr std::size_t kSaltLength = 16;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::string_view kBlobPrefix = "v1.";

inline std::int64_t iterations() { return kIterations; }

// Secure random bytes; throws std::runtime_error if the system's generator fails.
Bytes random(std::int64_t count);

// PBKDF2-HMAC-SHA256 over the NFKC form of `password`, 32 bytes. Slow by design: run it off the
// main loop. `iterations` must be positive.
Key key(std::string_view password, std::span<const std::uint8_t> salt, std::int64_t iterations);

// The additional authenticated data of a record: its id, "|", its collection.
std::string aad(std::string_view id, std::string_view coll);
// The same into `out`, replacing its content: a loop over many records keeps one allocation.
void aad(std::string_view id, std::string_view coll, std::string& out);

// Seals `plaintext` with a fresh nonce. Throws CryptoError(kPrimitive) if OpenSSL refuses.
std::string seal(std::span<const std::uint8_t> plaintext, const Key& key, std::string_view aad);

// Opens a blob. Throws VaultError "Повреждённая запись" for a missing or wrong prefix or bad
// base64, and CryptoError for a too short or unauthentic one.
SecretBytes open(std::string_view blob, const Key& key, std::string_view aad);

// The same operations for many blobs under one key: the key schedule is set up once instead of
// once per blob, which dominates the cost of opening thousands of small items. Not thread-safe;
// use one per thread.
class Cipher {
 public:
  explicit Cipher(const Key& key);
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher();

  std::string seal(std::span<const std::uint8_t> plaintext, std::string_view aad);
  // Opens into `plain`, replacing its content; empty when the blob does not open.
  void open(std::string_view blob, std::string_view aad, SecretBytes& plain);
  // Another cipher under the same key, for another thread.
  std::unique_ptr<Cipher> twin() const { return std::make_unique<Cipher>(key_); }

 private:
  Key key_;
  Bytes combined_;  // reused between calls; holds only sealed bytes
  struct Contexts;
  Contexts* ctx_;
};

}  // namespace Crypto
}  // namespace tainik
