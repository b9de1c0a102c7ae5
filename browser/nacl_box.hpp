#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"

// NaCl's crypto_box (X25519, XSalsa20-Poly1305) as the browser extension uses it, over
// libsodium. Keys and nonces travel as standard base64. Pure: any thread.
namespace tainik::NaclBox {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
using PublicKey = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// A session's key pair, made afresh for every key exchange and never stored.
struct KeyPair {
  PublicKey publicKey{};
  SecretBytes secretKey;
  static KeyPair make();
};

// The base64 of exactly kKeyBytes or kNonceBytes bytes, or nothing.
std::optional<PublicKey> decodeKey(std::string_view base64);
std::optional<Nonce> decodeNonce(std::string_view base64);
std::string encode(std::span<const std::uint8_t> bytes);

// The nonce read as a little-endian number, plus one: what every answer carries.
Nonce increment(const Nonce& nonce);

// The base64 of the box of `plain`, from `mine` to `theirs`.
std::string seal(std::string_view plain, const Nonce& nonce, const PublicKey& theirs,
                 std::span<const std::uint8_t> mine);
// What a box from `theirs` to `mine` holds; nothing when it is not base64 or does not open.
std::optional<SecretString> open(std::string_view base64Box, const Nonce& nonce,
                                 const PublicKey& theirs, std::span<const std::uint8_t> mine);

}  // namespace tainik::NaclBox
