/*
 * Derives one key per call in three steps: salt and normalised password, 32 bytes of PBKDF2
 * output, then their hex text.
 */
#include "service/auth_key.hpp"

#include <array>

#include "base/bytes.hpp"
#include "base/pbkdf2.hpp"
#include "base/secure.hpp"
#include "base/unicode.hpp"

namespace tainik::Crypto {

SecretString authKey(std::string_view login, std::string_view password) {
  const std::string salt = std::string(kAuthKeyLabel) + toLower(login);
  const SecretString normalized = nfkc(password);
  std::array<std::uint8_t, 32> key{};
  pbkdf2HmacSha256(asBytes(normalized), asBytes(salt), kAuthKeyIterations, key);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  SecretString hex;
  hex.reserve(2 * key.size());
  for (const std::uint8_t b : key) {
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 0x0f]);
  }
  // A plain array does not clear itself, so the raw key would stay on the stack.
  wipe(key.data(), key.size());
  return hex;
}

}  // namespace tainik::Crypto
