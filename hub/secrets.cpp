/*
 * Draws the hub's random tokens, invitations and codes, brings typed ones back to one spelling,
 * and hashes and compares what the store keeps. A secret is recognised only when the same spelling
 * is hashed at issue and at use, so invitations settle on lower case, codes on upper.
 */
#include "hub/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <stdexcept>

#include "base/pbkdf2.hpp"
#include "base/random.hpp"

namespace tainik {
namespace {

constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
constexpr std::size_t kCodeLength = 10;

}  // namespace

std::string sha256Hex(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hexEncode(digest);
}

std::string newToken() { return hexEncode(secureRandomBytes(32)); }

std::string newInvite() { return hexEncode(secureRandomBytes(16)); }

std::string newCode() {
  std::string code;
  // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every
  // character is equally likely.
  const std::size_t bound = 256 - 256 % kCodeAlphabet.size();
  // The alphabet has 31 characters, so the bound is 248 and bytes 248 to 255 are dropped. Should
  // 16 bytes leave the code short, another 16 are drawn.
  while (code.size() < kCodeLength) {
    for (std::uint8_t b : secureRandomBytes(16)) {
      if (b >= bound || code.size() == kCodeLength) continue;
      code.push_back(kCodeAlphabet[b % kCodeAlphabet.size()]);
    }
  }
  // The dash never reaches the hash: normalCode strips it.
  return code.substr(0, 5) + "-" + code.substr(5);
}

std::string normalInvite(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t' || c == '\n' || c == '\r') continue;
    // Without the cast a negative char would be undefined behaviour in tolower.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string normalCode(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

Bytes keyHash(std::string_view key, const Bytes& salt, std::uint32_t iterations) {
  Bytes out(32);
  pbkdf2HmacSha256(asBytes(key), salt, iterations, out);
  return out;
}

bool sameBytes(const Bytes& a, const Bytes& b) {
  // Sizes come first: CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tainik
