/*
 * Encrypts and authenticates records with AES-256-GCM and derives keys from passwords. A Cipher
 * holds one key and sets up an OpenSSL context for each direction on first use, then reuses it
 * with a new nonce per message. A blob is a text prefix followed by the Base64 of nonce,
 * ciphertext and tag; the associated data is not stored in it, so opening must supply the same
 * text as sealing. The free functions seal and open wrap a Cipher made for one message.
 */
#include "vault/crypto.hpp"

#include <openssl/evp.h>

#include "base/pbkdf2.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace tainik {
namespace {

const char* describe(CryptoError::Kind kind) {
  switch (kind) {
    case CryptoError::Kind::kSize:
      return "Запись слишком короткая";
    case CryptoError::Kind::kAuthentication:
      return "Запись не проходит проверку подлинности";
    // Falls through to the general text below, which also covers a value outside the enumeration.
    case CryptoError::Kind::kPrimitive:
      break;
  }
  return "Ошибка шифрования";
}

// Fetched once: OpenSSL 3 otherwise looks the algorithm up in its provider on every init,
// which costs more than sealing a small item.
const EVP_CIPHER* aes256gcm() {
  // A failed fetch leaves null here for good, which is why seal and open test the result.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

int intSize(std::size_t n) { return static_cast<int>(n); }

}  // namespace

// The kind is kept beside the message so callers can tell failures apart, as Backup::open does to
// recognize a wrong password.
CryptoError::CryptoError(Kind kind) : VaultError(describe(kind)), kind_(kind) {}

namespace Crypto {

// Each context keeps its expanded key; later inits pass only the nonce.
struct Cipher::Contexts {
  // Null until the first seal or open, so a Cipher used in one direction sets up one context.
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
};

Cipher::Cipher(const Key& key) : key_(key), ctx_(new Contexts) {}

Cipher::~Cipher() {
  // Freeing a null context does nothing, so an unused direction needs no check.
  EVP_CIPHER_CTX_free(ctx_->encrypt);  // frees wipe the key schedule
  EVP_CIPHER_CTX_free(ctx_->decrypt);
  delete ctx_;
}

std::string Cipher::seal(std::span<const std::uint8_t> plaintext, std::string_view aad) {
  if (ctx_->encrypt == nullptr) {
    ctx_->encrypt = EVP_CIPHER_CTX_new();
    if (ctx_->encrypt == nullptr || aes256gcm() == nullptr ||
        EVP_EncryptInit_ex2(ctx_->encrypt, aes256gcm(), key_.data(), nullptr, nullptr) != 1) {
      throw CryptoError(CryptoError::Kind::kPrimitive);
    }
  }
  EVP_CIPHER_CTX* ctx = ctx_->encrypt;
  Bytes combined(kNonceLength + plaintext.size() + kTagLength);
  // Each message gets its own random nonce: repeating one under the same key would break GCM's
  // secrecy and authentication.
  secureRandom(std::span<std::uint8_t>(combined.data(), kNonceLength));
  std::uint8_t* cipherText = combined.data() + kNonceLength;
  const auto aadBytes = asBytes(aad);
  int len = 0;
  // The order matters: nonce, then associated data (a null output marks it), then text. The tag
  // exists only after the final call. GCM ciphertext is as long as the plaintext, so the tag goes
  // at `plaintext.size()`.
  const bool ok =
      EVP_EncryptInit_ex2(ctx, nullptr, nullptr, combined.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aadBytes.data(), intSize(aadBytes.size())) == 1 &&
      EVP_EncryptUpdate(ctx, cipherText, &len, plaintext.data(), intSize(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, cipherText + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, intSize(kTagLength),
                          cipherText + plaintext.size()) == 1;
  if (!ok) throw CryptoError(CryptoError::Kind::kPrimitive);
  std::string out;
  // Base64 turns each started group of three bytes into four characters: 28 bytes take 30 / 3 * 4
  // = 40.
  out.reserve(kBlobPrefix.size() + (combined.size() + 2) / 3 * 4);
  out += kBlobPrefix;
  out += base64Encode(combined);
  return out;
}

void Cipher::open(std::string_view blob, std::string_view aad, SecretBytes& plain) {
  // Cleared first, so no failure leaves the text of an earlier call behind.
  plain.clear();
  if (!blob.starts_with(kBlobPrefix)) throw VaultError("Повреждённая запись");
  // The decode buffer and the contexts belong to the Cipher and are reused, so calls on one object
  // must not overlap.
  Bytes* combined = &combined_;
  if (!base64DecodeInto(blob.substr(kBlobPrefix.size()), combined_)) {
    throw VaultError("Повреждённая запись");
  }
  // Keeps the subtraction for textLength from wrapping below zero. A blob of exactly nonce and tag
  // passes: it holds an empty text.
  if (combined->size() < kNonceLength + kTagLength) throw CryptoError(CryptoError::Kind::kSize);

  if (ctx_->decrypt == nullptr) {
    ctx_->decrypt = EVP_CIPHER_CTX_new();
    if (ctx_->decrypt == nullptr || aes256gcm() == nullptr ||
        EVP_DecryptInit_ex2(ctx_->decrypt, aes256gcm(), key_.data(), nullptr, nullptr) != 1) {
      throw CryptoError(CryptoError::Kind::kPrimitive);
    }
  }
  EVP_CIPHER_CTX* ctx = ctx_->decrypt;
  const std::size_t textLength = combined->size() - kNonceLength - kTagLength;
  const std::uint8_t* cipherText = combined->data() + kNonceLength;
  plain.resize(textLength);
  const auto aadBytes = asBytes(aad);
  int len = 0;
  // The expected tag has to be set before the final call, which compares it. The const_cast is
  // there because the control call takes a non-const pointer, though setting a tag only reads it.
  const bool ready =
      EVP_DecryptInit_ex2(ctx, nullptr, nullptr, combined->data(), nullptr) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, aadBytes.data(), intSize(aadBytes.size())) == 1 &&
      EVP_DecryptUpdate(ctx, plain.data(), &len, cipherText, intSize(textLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, intSize(kTagLength),
                          const_cast<std::uint8_t*>(cipherText + textLength)) == 1;
  if (!ready) {
    plain.clear();
    throw CryptoError(CryptoError::Kind::kPrimitive);
  }
  if (EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) != 1) {
    plain.clear();  // the bytes were decrypted before the tag was checked
    throw CryptoError(CryptoError::Kind::kAuthentication);
  }
}

Bytes random(std::int64_t count) {
  // A negative count gives no bytes instead of turning into a huge size.
  return secureRandomBytes(count > 0 ? static_cast<std::size_t>(count) : 0);
}

Key key(std::string_view password, std::span<const std::uint8_t> salt, std::int64_t iterations) {
  // Normalizing makes one password give one key however it was typed, for example "é" as a single
  // code point or as "e" with a combining accent.
  const SecretString normalized = nfkc(password);
  Key out;
  pbkdf2HmacSha256(asBytes(normalized), salt, static_cast<std::uint32_t>(iterations),
                   std::span<std::uint8_t>(out.data(), Key::size()));
  return out;
}

void aad(std::string_view id, std::string_view coll, std::string& out) {
  // Clearing keeps the string's capacity, so a caller can reuse `out` for many records. `id` and
  // `coll` must not point into it.
  out.clear();
  out.reserve(id.size() + 1 + coll.size());
  out.append(id);
  out.push_back('|');
  out.append(coll);
}

std::string aad(std::string_view id, std::string_view coll) {
  std::string out;
  aad(id, coll, out);
  return out;
}

std::string seal(std::span<const std::uint8_t> plaintext, const Key& key, std::string_view aad) {
  // Sets up a context and key schedule for this message alone; for many records under one key, a
  // Cipher kept by the caller avoids the repeat.
  return Cipher(key).seal(plaintext, aad);
}

SecretBytes open(std::string_view blob, const Key& key, std::string_view aad) {
  SecretBytes plain;
  Cipher(key).open(blob, aad, plain);
  return plain;
}

}  // namespace Crypto
}  // namespace tainik
