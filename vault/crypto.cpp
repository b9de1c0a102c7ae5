#include "vault/crypto.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/pbkdf2.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace tainik {
namespace {

const char* describe(CryptoError::Kind kind) {
  switch (kind) {
    case CryptoError::Kind::kSize: return "Запись слишком короткая";
    case CryptoError::Kind::kAuthentication: return "Запись не проходит проверку подлинности";
    case CryptoError::Kind::kPrimitive: break;
  }
  return "Ошибка шифрования";
}

// Fetched once: OpenSSL 3 otherwise looks the algorithm up in its provider on every init,
// which costs more than sealing a small item.
const EVP_CIPHER* aes256gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

CryptoError::CryptoError(Kind kind) : VaultError(describe(kind)), kind_(kind) {}

namespace Crypto {

Bytes random(std::int64_t count) {
  return secureRandomBytes(count > 0 ? static_cast<std::size_t>(count) : 0);
}

Key key(std::string_view password, std::span<const std::uint8_t> salt, std::int64_t iterations) {
  std::string normalized = nfkc(password);
  Key out;
  pbkdf2HmacSha256(asBytes(normalized), salt, static_cast<std::uint32_t>(iterations),
                   std::span<std::uint8_t>(out.data(), Key::size()));
  wipe(normalized);
  return out;
}

std::string aad(std::string_view id, std::string_view coll) {
  std::string out;
  out.reserve(id.size() + 1 + coll.size());
  out.append(id);
  out.push_back('|');
  out.append(coll);
  return out;
}

std::string seal(std::span<const std::uint8_t> plaintext, const Key& key, std::string_view aad) {
  Bytes combined(kNonceLength + plaintext.size() + kTagLength);
  secureRandom(std::span<std::uint8_t>(combined.data(), kNonceLength));
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const auto aadBytes = asBytes(aad);
  std::uint8_t* cipherText = combined.data() + kNonceLength;
  const bool ok =
      ctx && aes256gcm() &&
      EVP_EncryptInit_ex2(ctx.get(), aes256gcm(), key.data(), combined.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aadBytes.data(),
                        static_cast<int>(aadBytes.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipherText, &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          cipherText + plaintext.size()) == 1;
  if (!ok) throw CryptoError(CryptoError::Kind::kPrimitive);
  std::string out(kBlobPrefix);
  out += base64Encode(combined);
  return out;
}

Bytes open(std::string_view blob, const Key& key, std::string_view aad) {
  if (!blob.starts_with(kBlobPrefix)) throw VaultError("Повреждённая запись");
  auto combined = base64Decode(blob.substr(kBlobPrefix.size()));
  if (!combined) throw VaultError("Повреждённая запись");
  if (combined->size() < kNonceLength + kTagLength) throw CryptoError(CryptoError::Kind::kSize);

  const std::size_t textLength = combined->size() - kNonceLength - kTagLength;
  const std::uint8_t* cipherText = combined->data() + kNonceLength;
  Bytes plain(textLength);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const auto aadBytes = asBytes(aad);
  const bool ready =
      ctx && aes256gcm() &&
      EVP_DecryptInit_ex2(ctx.get(), aes256gcm(), key.data(), combined->data(), nullptr) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aadBytes.data(),
                        static_cast<int>(aadBytes.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipherText,
                        static_cast<int>(textLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength),
                          const_cast<std::uint8_t*>(cipherText + textLength)) == 1;
  if (!ready) throw CryptoError(CryptoError::Kind::kPrimitive);
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
    wipe(plain);
    throw CryptoError(CryptoError::Kind::kAuthentication);
  }
  return plain;
}

}  // namespace Crypto
}  // namespace tainik
