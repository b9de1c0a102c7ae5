/*
 * Opens an encrypted KeePass database held in memory and returns its entries and attached files,
 * or throws VaultError. readKdbx checks the signature and picks a path by major version; both
 * paths go through header, key derivation, decryption and optional gunzip, then hand the XML to
 * readKdbxXml with a stream cipher for protected values. Version 3 learns from the decrypted text
 * whether the key was right, and then checks a SHA-256 per block; version 4 checks HMACs over
 * header and blocks before it decrypts. One Reader moves through the file from step to step, so
 * the order of reads is the file's layout.
 */
#include "vault/kdbx.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "base/bytes.hpp"
#include "base/secure.hpp"
#include "base/vault_error.hpp"
#include "vault/kdbx_xml.hpp"

namespace tainik {
namespace {

// Compared after a little-endian read, so a database starts with the bytes 03 D9 A2 9A 67 FB 4B
// B5.
constexpr std::uint32_t kSignature1 = 0x9AA2D903, kSignature2 = 0xB54BFB67;

using Uuid = std::array<std::uint8_t, 16>;
// The ids are compared byte by byte in file order, with no swapping of their parts.
constexpr Uuid kAes256{0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
                       0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
constexpr Uuid kChaCha20{0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
                         0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};
constexpr Uuid kTwofish{0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                        0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
constexpr Uuid kAesKdf{0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                       0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
// A second id for the same derivation: transformedKey sends both to aesKdf.
constexpr Uuid kAesKdf4{0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
                        0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
constexpr Uuid kArgon2d{0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                        0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
constexpr Uuid kArgon2id{0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
                         0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};

const char* const kDamaged = "База KeePass повреждена";
const char* const kWrongKey = "Неверный пароль или файл-ключ базы KeePass";

// Being noreturn, it can end a function that must return a value, as in innerStream.
[[noreturn]] void damaged() { throw VaultError(kDamaged); }

// Little-endian reads that refuse to run past the end: a cut file is damaged, never a crash.
class Reader {
 public:
  // Keeps a view, not a copy: the buffer must outlive the Reader and the spans it hands out.
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  std::span<const std::uint8_t> take(std::size_t n) {
    // at_ never passes the size, so the subtraction can't wrap, while at_ + n could for a huge n.
    // With 10 bytes and at_ at 8, asking for 3 gives 3 > 2 and throws.
    if (n > data_.size() - at_) damaged();
    const auto out = data_.subspan(at_, n);
    at_ += n;
    return out;
  }
  template <typename T>
  T number() {
    const auto bytes = take(sizeof(T));
    T value = 0;
    // Goes from the last byte to the first, so the result doesn't depend on the machine's byte
    // order: 03 D9 becomes 0xD9, then 0xD903.
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
    return value;
  }
  std::size_t at() const { return at_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(at_); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// For fields that carry their own length: it must match the type exactly, so a 4-byte value where
// 8 are expected counts as damage instead of being widened.
template <typename T>
T numberOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof(T)) damaged();
  return Reader(bytes).number<T>();
}

Uuid uuidOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) damaged();
  Uuid out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Lowest byte first: 258 is written as 02 01 and six zeros. Needs room for 8 bytes at out.
void putLe64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Hashes the parts as one run of bytes with no separators, so their order matters and their
// boundaries leave no trace. The ok flag stops further updates after a failure and leaves a single
// place to throw.
SecretBytes digestOf(const EVP_MD* md, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  SecretBytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int size = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (const auto& p : parts) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1)
    throw VaultError("Не удалось вычислить ключ базы KeePass");
  return out;
}

SecretBytes sha256Of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  return digestOf(EVP_sha256(), parts);
}

SecretBytes sha512Of(std::initializer_list<std::span<const std::uint8_t>> parts) {
  return digestOf(EVP_sha512(), parts);
}

// A field missing from the file keeps its default here. Apart from the cipher and master seed,
// readHeader doesn't insist on any, so each user checks the lengths it needs.
struct Header {
  Uuid cipher{};
  bool gzip = false;
  Bytes masterSeed, iv;
  // KDBX 3.1
  Bytes transformSeed, streamKey, streamStart;
  std::uint64_t transformRounds = 0;
  std::uint32_t innerStream = 0;
  // KDBX 4.x: the key derivation's parameters
  std::map<std::string, Bytes, std::less<>> kdf;
  // Counted from the start of the file, because readKdbx hands over the Reader it started there;
  // version 4 hashes exactly these first bytes.
  std::size_t end = 0;  // where the header's bytes end
};

// KDBX 4's VariantDictionary: a version, then typed, named values up to a zero type.
std::map<std::string, Bytes, std::less<>> variants(std::span<const std::uint8_t> data) {
  Reader r(data);
  const auto version = r.number<std::uint16_t>();
  // The high byte must be 1 and the low byte is free: 0x0105 passes, 0x0200 is damage.
  if ((version & 0xFF00) != 0x0100) damaged();
  std::map<std::string, Bytes, std::less<>> out;
  for (;;) {
    const auto type = r.number<std::uint8_t>();
    // The type only marks the end and is otherwise dropped; the width of a value is checked by
    // numberOf once a parameter is used.
    if (type == 0) break;
    const auto nameSize = r.number<std::uint32_t>();
    const auto name = r.take(nameSize);
    const auto valueSize = r.number<std::uint32_t>();
    const auto value = r.take(valueSize);
    // A repeated name replaces the earlier value.
    out[std::string(asText(name))] = Bytes(value.begin(), value.end());
  }
  return out;
}

// Reads fields up to the one with id 0, leaving the Reader on the first byte after the header. A
// repeated field overwrites the earlier one.
Header readHeader(Reader& r, int major) {
  Header h;
  bool cipherSeen = false;
  for (;;) {
    const auto id = r.number<std::uint8_t>();
    // The length takes 2 bytes in version 3 and 4 bytes in version 4; reading the wrong width
    // would shift everything after it.
    const std::size_t size = major >= 4 ? r.number<std::uint32_t>() : r.number<std::uint16_t>();
    const auto data = r.take(size);
    const Bytes bytes(data.begin(), data.end());
    switch (id) {
      case 0:
        // Taken after the end field's own data, so those bytes count as part of the header that
        // version 4 hashes.
        h.end = r.at();
        // cipherSeen separates a header with no cipher, which is damaged, from one naming an
        // unsupported cipher, which twofishOrUnknown reports in its own words.
        if (!cipherSeen || h.masterSeed.size() != 32) damaged();
        return h;
      case 2:
        h.cipher = uuidOf(data);
        cipherSeen = true;
        break;
      case 3: {
        const auto flags = numberOf<std::uint32_t>(data);
        if (flags > 1) damaged();
        h.gzip = flags == 1;
        break;
      }
      case 4:
        h.masterSeed = bytes;
        break;
      case 5:
        h.transformSeed = bytes;
        break;
      case 6:
        h.transformRounds = numberOf<std::uint64_t>(data);
        break;
      case 7:
        h.iv = bytes;
        break;
      case 8:
        h.streamKey = bytes;
        break;
      case 9:
        h.streamStart = bytes;
        break;
      case 10:
        h.innerStream = numberOf<std::uint32_t>(data);
        break;
      case 11:
        h.kdf = variants(data);
        break;
      default:
        break;  // a comment or public custom data: nothing the entries need
    }
  }
}

const Bytes& param(const Header& h, std::string_view name) {
  // The map's transparent std::less<> lets find take a string_view without building a string.
  const auto it = h.kdf.find(name);
  if (it == h.kdf.end()) damaged();
  return it->second;
}

// Encrypts the 32-byte key again and again under the seed, as two independent AES blocks, then
// hashes the result. The key must hold 32 bytes, as each round reads that many. Zero rounds just
// hash the key.
SecretBytes aesKdf(const SecretBytes& key, std::span<const std::uint8_t> seed, std::uint64_t rounds,
                   const KdbxLimits& limits) {
  if (seed.size() != 32) damaged();
  // The count comes from the file, so it is held to the limit before any work is done.
  if (rounds > limits.aesRounds) {
    throw VaultError("База KeePass требует " + std::to_string(rounds) +
                     " раундов AES-KDF, больше предела " + std::to_string(limits.aesRounds));
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, seed.data(), nullptr) != 1)
    throw VaultError("Не удалось вычислить ключ базы KeePass");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  SecretBytes block(key);
  SecretBytes next(32);
  // ECB carries nothing from one block to the next, so one context serves every round. Swapping
  // the two buffers makes each output the next input without an allocation or copy per round.
  for (std::uint64_t done = 0; done < rounds; ++done) {
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), next.data(), &written, block.data(), 32) != 1 || written != 32)
      throw VaultError("Не удалось вычислить ключ базы KeePass");
    block.swap(next);
  }
  return sha256Of({block});
}

// All parameters come from the file's dictionary; a missing one, or one of the wrong width, is
// damage. The limits are tested before the ranges so that a costly but well-formed file gets a
// message with its numbers.
SecretBytes argon2Kdf(const SecretBytes& key, const Header& h, argon2_type type,
                      const KdbxLimits& limits) {
  const Bytes& salt = param(h, "S");
  const auto memory = numberOf<std::uint64_t>(param(h, "M"));
  const auto iterations = numberOf<std::uint64_t>(param(h, "I"));
  const auto parallelism = numberOf<std::uint32_t>(param(h, "P"));
  const auto version = numberOf<std::uint32_t>(param(h, "V"));
  if (memory > limits.argon2Memory) {
    throw VaultError("База KeePass требует " + std::to_string(memory >> 20) +
                     " МиБ памяти Argon2, больше предела " +
                     std::to_string(limits.argon2Memory >> 20) + " МиБ");
  }
  if (iterations > limits.argon2Iterations) {
    throw VaultError("База KeePass требует " + std::to_string(iterations) +
                     " проходов Argon2, больше предела " + std::to_string(limits.argon2Iterations));
  }
  // Argon2 needs at least 8 KiB for each lane. This tests the minimum for one lane; too little for
  // several lanes makes argon2_hash return an error, which ends as damage below.
  if (parallelism == 0 || parallelism > 64 || iterations == 0 || memory < 8 * 1024 ||
      (version != 0x10 && version != 0x13)) {
    damaged();
  }
  SecretBytes out(32);
  // The file gives memory in bytes and the library takes KiB: 67108864 becomes 65536. The null
  // pointer and zero length skip the encoded text form, leaving only the raw 32 bytes in out.
  const int rc =
      argon2_hash(static_cast<std::uint32_t>(iterations), static_cast<std::uint32_t>(memory / 1024),
                  parallelism, key.data(), key.size(), salt.data(), salt.size(), out.data(),
                  out.size(), nullptr, 0, type, version);
  // Running out of memory is the machine's state, not the file's, so it isn't reported as damage.
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR)
    throw VaultError("Не хватило памяти для ключа базы KeePass");
  if (rc != ARGON2_OK) damaged();
  return out;
}

// Turns the composite key into the slow-to-compute key that both versions then mix with the master
// seed. Version 3 has only AES-KDF, with its seed and rounds in header fields; version 4 names its
// function by id and keeps the parameters in the dictionary.
SecretBytes transformedKey(const SecretBytes& composite, const Header& h, int major,
                           const KdbxLimits& limits) {
  if (major < 4) return aesKdf(composite, h.transformSeed, h.transformRounds, limits);
  const Uuid kdf = uuidOf(param(h, "$UUID"));
  if (kdf == kAesKdf || kdf == kAesKdf4)
    return aesKdf(composite, param(h, "S"), numberOf<std::uint64_t>(param(h, "R")), limits);
  if (kdf == kArgon2d) return argon2Kdf(composite, h, Argon2_d, limits);
  if (kdf == kArgon2id) return argon2Kdf(composite, h, Argon2_id, limits);
  throw VaultError("База KeePass использует функцию ключа, которую Тайник не знает");
}

// Decrypts the payload; nothing when the padding is wrong (a wrong key, for AES).
std::optional<SecretBytes> decrypt(const Header& h, const SecretBytes& key,
                                   std::span<const std::uint8_t> data) {
  const bool aes = h.cipher == kAes256;
  std::array<std::uint8_t, 16> iv{};
  if (aes) {
    // CBC works on whole blocks. Ruling out other lengths here leaves bad padding as the expected
    // cause when the final call below fails.
    if (h.iv.size() != 16 || data.size() % 16 != 0) damaged();
    std::copy(h.iv.begin(), h.iv.end(), iv.begin());
  } else {
    if (h.iv.size() != 12) damaged();
    std::copy(h.iv.begin(), h.iv.end(), iv.begin() + 4);  // a counter of 0, then the nonce
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes ? EVP_aes_256_cbc() : EVP_chacha20(), nullptr,
                                 key.data(), iv.data()) != 1) {
    throw VaultError("Не удалось расшифровать базу KeePass");
  }
  // OpenSSL may write up to a block more than it was given during an update; resize below trims to
  // the real length.
  SecretBytes out(data.size() + 16);
  int written = 0, last = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &written, data.data(),
                        static_cast<int>(data.size())) != 1)
    return std::nullopt;
  // ChaCha20 has no padding, so this can't notice a wrong key for it. The callers have their own
  // checks: streamStart in version 3, the HMACs in version 4.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &last) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Unpacks in pieces of 64 KiB and checks the total after each, so a small file that expands
// enormously is stopped at most one piece past the limit.
SecretBytes gunzip(std::span<const std::uint8_t> data, std::size_t most) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) damaged();
  SecretBytes out;
  std::array<std::uint8_t, 1 << 16> chunk;
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = chunk.data();
    z.avail_out = chunk.size();
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // z_stream has no destructor, so its state has to be released before damaged() throws.
      inflateEnd(&z);
      wipe(chunk.data(), chunk.size());
      damaged();
    }
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (out.size() > most) {
      inflateEnd(&z);
      wipe(chunk.data(), chunk.size());
      throw VaultError("База KeePass больше предела в " + std::to_string(most >> 20) + " МиБ");
    }
    // With the input used up and room left in the chunk, inflate has nothing more to give, yet the
    // end mark hasn't come. A full chunk may only mean that output is waiting, so that case goes
    // round again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      damaged();  // cut short
    }
  }
  inflateEnd(&z);
  wipe(chunk.data(), chunk.size());
  return out;
}

// Salsa20 (for 3.1 files), which OpenSSL does not offer: 20 rounds, an 8-byte nonce.
class Salsa20 final : public KdbxInnerStream {
 public:
  // Lays out the 16 state words: constants at 0, 5, 10 and 15, the key's halves at 1 to 4 and 11
  // to 14, the nonce at 6 and 7. Words 8 and 9 stay zero as the block counter. The key must hold
  // 32 bytes and the nonce 8; neither is checked.
  Salsa20(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
    const auto word = [](const std::uint8_t* p) {
      return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
             std::uint32_t(p[3]) << 24;
    };
    state_[0] = 0x61707865;
    state_[5] = 0x3320646e;
    state_[10] = 0x79622d32;
    state_[15] = 0x6b206574;
    for (int i = 0; i < 4; ++i) {
      state_[1 + i] = word(key.data() + 4 * i);
      state_[11 + i] = word(key.data() + 16 + 4 * i);
    }
    state_[6] = word(nonce.data());
    state_[7] = word(nonce.data() + 4);
  }
  ~Salsa20() override {
    wipe(state_.data(), sizeof(state_));
    wipe(block_.data(), block_.size());
  }
  // The position in the keystream carries over between calls, so values must come in the order
  // they were encrypted. A 10-byte value uses bytes 0 to 9; a 60-byte one after it takes the
  // remaining 54 and 6 of the next block.
  void apply(std::span<std::uint8_t> data) override {
    for (std::uint8_t& b : data) {
      if (used_ == 64) next();
      b ^= block_[used_++];
    }
  }

 private:
  static std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  // Makes the next 64 keystream bytes from a copy of the state, so the state itself changes only
  // in its counter.
  void next() {
    std::array<std::uint32_t, 16> x = state_;
    const auto quarter = [&](int a, int b, int c, int d) {
      x[b] ^= rotl(x[a] + x[d], 7);
      x[c] ^= rotl(x[b] + x[a], 9);
      x[d] ^= rotl(x[c] + x[b], 13);
      x[a] ^= rotl(x[d] + x[c], 18);
    };
    // Each pass is two rounds, first down the columns and then along the rows, so ten passes make
    // the 20 rounds.
    for (int i = 0; i < 10; ++i) {
      quarter(0, 4, 8, 12);
      quarter(5, 9, 13, 1);
      quarter(10, 14, 2, 6);
      quarter(15, 3, 7, 11);
      quarter(0, 1, 2, 3);
      quarter(5, 6, 7, 4);
      quarter(10, 11, 8, 9);
      quarter(15, 12, 13, 14);
    }
    for (int i = 0; i < 16; ++i) {
      // Adding the starting state back is what keeps the rounds from being run in reverse to
      // recover the key.
      const std::uint32_t v = x[i] + state_[i];
      for (int j = 0; j < 4; ++j) block_[4 * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    wipe(x.data(), sizeof(x));
    // Words 8 and 9 form one 64-bit counter: when the low word wraps to 0, the high one takes the
    // carry.
    if (++state_[8] == 0) ++state_[9];
    used_ = 0;
  }
  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint8_t, 64> block_{};
  // Starts as if a block were used up, so the first byte asked for triggers next().
  std::size_t used_ = 64;
};

// The inner stream for id 3. SHA-512 of the stored key gives both secrets: bytes 0 to 31 are the
// cipher key and 32 to 43 the nonce, placed after a zero 4-byte counter.
class ChaCha20 final : public KdbxInnerStream {
 public:
  explicit ChaCha20(std::span<const std::uint8_t> key)
      : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    const SecretBytes hashed = sha512Of({key});
    std::array<std::uint8_t, 16> iv{};
    std::copy(hashed.begin() + 32, hashed.begin() + 44, iv.begin() + 4);
    if (!ctx_ ||
        EVP_EncryptInit_ex(ctx_.get(), EVP_chacha20(), nullptr, hashed.data(), iv.data()) != 1)
      throw VaultError("Не удалось расшифровать базу KeePass");
  }
  void apply(std::span<std::uint8_t> data) override {
    int written = 0;
    // Works in place, and the context remembers its position between calls, so the order of values
    // matters here as in Salsa20.
    if (EVP_EncryptUpdate(ctx_.get(), data.data(), &written, data.data(),
                          static_cast<int>(data.size())) != 1)
      throw VaultError("Не удалось расшифровать базу KeePass");
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
};

// An id other than 2 or 3 is damage, including the 0 left when the field was missing. Salsa20 gets
// the SHA-256 of the stored key, which makes it 32 bytes whatever its length; ChaCha20 does its
// own hashing.
std::unique_ptr<KdbxInnerStream> innerStream(std::uint32_t id, std::span<const std::uint8_t> key) {
  if (id == 2) {
    constexpr std::array<std::uint8_t, 8> kNonce{0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
    return std::make_unique<Salsa20>(sha256Of({key}), kNonce);
  }
  if (id == 3) return std::make_unique<ChaCha20>(key);
  damaged();
}

// KDBX 3.1: blocks of an index, the SHA-256 of their data, a size and the data, up to an empty one.
SecretBytes hashedBlocks(std::span<const std::uint8_t> data) {
  Reader r(data);
  SecretBytes out;
  for (std::uint32_t index = 0;; ++index) {
    // Indexes must run 0, 1, 2 and so on, so a block that was dropped, repeated or moved is
    // noticed even if its hash is right.
    if (r.number<std::uint32_t>() != index) damaged();
    const auto hash = r.take(32);
    const auto size = r.number<std::uint32_t>();
    if (size == 0) {
      // The closing block has no data to hash, and its hash field must be all zeros.
      if (std::any_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b != 0; })) damaged();
      return out;
    }
    const auto block = r.take(size);
    const SecretBytes digest = sha256Of({block});
    if (!std::equal(digest.begin(), digest.end(), hash.begin())) damaged();
    out.insert(out.end(), block.begin(), block.end());
  }
}

// Gives each index its own 64-byte HMAC key. readVersion4 uses the index with all bits set for the
// header, which block numbers counted up from 0 don't reach in practice.
SecretBytes blockKey(const SecretBytes& hmacBase, std::uint64_t index) {
  std::uint8_t le[8];
  putLe64(le, index);
  return sha512Of({std::span<const std::uint8_t>(le, 8), hmacBase});
}

// Authenticates the parts as one run of bytes, like digestOf. If the HMAC lookup fails, no context
// is made, so the one test of ctx covers both steps.
Bytes hmac256(const SecretBytes& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                        EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string("digest", digest, 0), OSSL_PARAM_END};
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1)
    throw VaultError("Не удалось проверить базу KeePass");
  for (const auto& p : parts) EVP_MAC_update(ctx.get(), p.data(), p.size());
  Bytes out(32);
  std::size_t size = 0;
  EVP_MAC_final(ctx.get(), out.data(), &size, out.size());
  return out;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes are compared first
// because it reads a.size() bytes from both sides.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// KDBX 4: blocks of an HMAC, a size and the data, up to an empty one; every HMAC checked.
SecretBytes hmacBlocks(std::span<const std::uint8_t> data, const SecretBytes& hmacBase) {
  Reader r(data);
  SecretBytes out;
  for (std::uint64_t index = 0;; ++index) {
    const auto mac = r.take(32);
    const auto sizeBytes = r.take(4);
    const auto size = numberOf<std::uint32_t>(sizeBytes);
    const auto block = r.take(size);
    std::uint8_t le[8];
    putLe64(le, index);
    // The HMAC covers the index and the size field as well as the data, so a moved or resized
    // block fails too.
    if (!sameBytes(mac, hmac256(blockKey(hmacBase, index),
                                {std::span<const std::uint8_t>(le, 8), sizeBytes, block})))
      damaged();
    // Only after its HMAC has been checked does the empty block end the data. A file cut between
    // two blocks has no such block, so take throws instead of returning a shorter result.
    if (size == 0) return out;
    out.insert(out.end(), block.begin(), block.end());
  }
}

// Called before the key derivation, so the user learns of an unsupported cipher without waiting
// for it. Past this call the cipher is AES or ChaCha20, which lets decrypt treat anything that
// isn't AES as ChaCha20.
void twofishOrUnknown(const Header& h) {
  if (h.cipher == kTwofish) {
    throw VaultError(
        "База KeePass зашифрована Twofish, а Тайник его не читает: выберите в KeePassXC шифрование "
        "AES-256 или ChaCha20 и сохраните базу");
  }
  if (h.cipher != kAes256 && h.cipher != kChaCha20)
    throw VaultError("База KeePass зашифрована неизвестным шифром");
}

KdbxFile readVersion3(Reader& r, const SecretBytes& composite, const KdbxLimits& limits) {
  const Header h = readHeader(r, 3);
  twofishOrUnknown(h);
  if (h.streamStart.size() != 32 || h.streamKey.empty()) damaged();
  const SecretBytes transformed = transformedKey(composite, h, 3, limits);
  const SecretBytes key = sha256Of({h.masterSeed, transformed});
  auto plain = decrypt(h, key, r.rest());
  // The plaintext must open with the same 32 bytes the header holds. A wrong key shows up as bad
  // padding or as a mismatch here; the size test has to come before first(32).
  if (!plain || plain->size() < 32 || !sameBytes(std::span(*plain).first(32), h.streamStart))
    throw VaultError(kWrongKey);
  SecretBytes blocks = hashedBlocks(std::span(*plain).subspan(32));
  if (h.gzip) blocks = gunzip(blocks, limits.xmlBytes);
  // gunzip has already applied this limit, so the check matters for data that wasn't compressed.
  if (blocks.size() > limits.xmlBytes) damaged();
  KdbxFile out;
  out.major = 3;
  const auto stream = innerStream(h.innerStream, h.streamKey);
  readKdbxXml(asText(blocks), *stream, limits, out);
  return out;
}

// Takes the whole file besides the Reader, because the hash and HMAC cover the raw header from the
// first signature byte.
KdbxFile readVersion4(Reader& r, const SecretBytes& composite, const KdbxLimits& limits,
                      std::span<const std::uint8_t> file) {
  const Header h = readHeader(r, 4);
  const auto headerBytes = file.first(h.end);
  // The hash and the HMAC sit right after the header in this order; reading both leaves the Reader
  // at the first data block.
  const auto hash = r.take(32);
  const auto mac = r.take(32);
  // A header whose own hash fails is damaged; one whose hash holds but whose HMAC fails was
  // opened with the wrong key.
  if (!sameBytes(hash, sha256Of({headerBytes}))) damaged();
  twofishOrUnknown(h);
  const SecretBytes transformed = transformedKey(composite, h, 4, limits);
  const std::uint8_t one = 1;
  // The trailing byte 1 and the different hash set the HMAC base apart from the cipher key below,
  // though both come from the same seed and transformed key.
  const SecretBytes hmacBase =
      sha512Of({h.masterSeed, transformed, std::span<const std::uint8_t>(&one, 1)});
  if (!sameBytes(mac, hmac256(blockKey(hmacBase, ~std::uint64_t{0}), {headerBytes})))
    throw VaultError(kWrongKey);
  const SecretBytes key = sha256Of({h.masterSeed, transformed});
  const SecretBytes sealed = hmacBlocks(r.rest(), hmacBase);
  auto plain = decrypt(h, key, sealed);
  // The header's HMAC has already confirmed the key, so bad padding now means a damaged file, not
  // a wrong password.
  if (!plain) damaged();
  // The inner header is packed together with the XML, so attached files count towards xmlBytes
  // too.
  SecretBytes inner = h.gzip ? gunzip(*plain, limits.xmlBytes) : std::move(*plain);

  // The inner header: the protected values' stream and the attached files.
  KdbxFile out;
  out.major = 4;
  Reader ir(inner);
  std::uint32_t streamId = 0;
  Bytes streamKey;
  // Fields run up to id 0, and unknown ids are skipped. The loop leaves ir at the first byte of
  // the XML.
  for (;;) {
    const auto id = ir.number<std::uint8_t>();
    const auto size = ir.number<std::uint32_t>();
    const auto data = ir.take(size);
    if (id == 0) break;
    if (id == 1) streamId = numberOf<std::uint32_t>(data);
    if (id == 2) streamKey.assign(data.begin(), data.end());
    if (id == 3) {
      // The first byte of the field isn't part of the attachment and is dropped: 01 61 62 is
      // stored as 61 62. An empty field has no such byte, and begin() + 1 would pass its end. The
      // order of these fields sets the index that Attachment::binary refers to.
      if (data.empty()) damaged();
      out.binaries.emplace_back(data.begin() + 1, data.end());
    }
  }
  if (streamKey.empty()) damaged();
  const auto stream = innerStream(streamId, streamKey);
  readKdbxXml(asText(ir.rest()), *stream, limits, out);
  wipe(streamKey);
  return out;
}

}  // namespace

// Returns the first match, or null when the key is missing, which differs from a value that is
// present but empty. The pointer leads into this entry and lasts only while strings is unchanged.
const SecretString* KdbxEntry::find(std::string_view key) const {
  for (const Value& v : strings) {
    if (v.key == key) return &v.value;
  }
  return nullptr;
}

bool looksLikeKdbx(std::span<const std::uint8_t> file) {
  // 12 bytes are the two signatures and the two version numbers, so the fixed reads in readKdbx
  // can't run short.
  if (file.size() < 12) return false;
  Reader r(file);
  return r.number<std::uint32_t>() == kSignature1 && r.number<std::uint32_t>() == kSignature2;
}

KdbxFile readKdbx(std::span<const std::uint8_t> file, const SecretBytes& compositeKey,
                  const KdbxLimits& limits) {
  if (!looksLikeKdbx(file)) throw VaultError("Это не база KeePass");
  Reader r(file);
  r.take(8);
  // The minor number comes first: 01 00 03 00 is version 3.1.
  const auto minor = r.number<std::uint16_t>();
  const auto major = r.number<std::uint16_t>();
  if (major > 4) {
    throw VaultError("База KeePass сделана в формате KDBX " + std::to_string(major) + "." +
                     std::to_string(minor) + ", которого Тайник ещё не знает");
  }
  if (major < 3) throw VaultError("База KeePass старого формата: сохраните её в KeePassXC заново");
  KdbxFile out = major == 3 ? readVersion3(r, compositeKey, limits)
                            : readVersion4(r, compositeKey, limits, file);
  // The version readers fill in only the major number.
  out.minor = minor;
  return out;
}

}  // namespace tainik
