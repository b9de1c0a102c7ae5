/*
 * Normalises the password, derives 32 raw bytes and returns them as hex.
 */
#include "service/auth_key.hpp"

#include <array>

#include "base/bytes.hpp"
#include "base/pbkdf2.hpp"
#include "base/secure.hpp"
#include "base/unicode.hpp"

namespace tainik::Crypto {

std::string authKey(std::string_view login, std::string_view password) {
  // The login "Anna" gives the salt "tainikkeyanna".
  const std::string salt = std::string(kAuthKeyLabel) + toLower(login);
  const SecretString normalized = nfkc(password);
  std::array<std::uint8_t, 32> key{};
  pbkdf2HmacSha256(asBytes(normalized), asBytes(salt), kAuthKeyIterations, key);
  std::string hex = hexEncode(key);
  // The raw key is wiped only after its hex form exists.
  wipe(key.data(), key.size());
  return hex;
}

}  // namespace tainik::Crypto
