/*
 * Wraps libsodium's box functions so that callers handle base64 text, and bad input from the other
 * side comes back as an empty optional. Failures on this side, in starting the library or sealing,
 * throw instead. Functions that call libsodium run ready() first, so callers need no set-up step.
 */
#include "browser/nacl_box.hpp"

#include <sodium.h>

#include <stdexcept>

#include "base/bytes.hpp"

namespace tainik::NaclBox {
namespace {

void ready() {
  // Idempotent and safe from any thread; it only fails when no randomness can be had.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decodeExact(std::string_view base64) {
  const auto bytes = base64Decode(base64);
  // The length must match exactly, as libsodium receives bare pointers and reads a fixed number of
  // bytes.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

static_assert(kKeyBytes == crypto_box_PUBLICKEYBYTES && kKeyBytes == crypto_box_SECRETKEYBYTES);
static_assert(kNonceBytes == crypto_box_NONCEBYTES);

KeyPair KeyPair::make() {
  ready();
  KeyPair pair;
  pair.secretKey.resize(crypto_box_SECRETKEYBYTES);
  crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

std::optional<PublicKey> decodeKey(std::string_view base64) {
  return decodeExact<kKeyBytes>(base64);
}
std::optional<Nonce> decodeNonce(std::string_view base64) {
  return decodeExact<kNonceBytes>(base64);
}
std::string encode(std::span<const std::uint8_t> bytes) { return base64Encode(bytes); }

Nonce increment(const Nonce& nonce) {
  ready();
  Nonce next = nonce;
  // The carry runs from the first byte upwards: FF 00 … becomes 00 01 …, and a nonce of all FF
  // wraps to zeros.
  sodium_increment(next.data(), next.size());
  return next;
}

std::string seal(std::string_view plain, const Nonce& nonce, const PublicKey& theirs,
                 std::span<const std::uint8_t> mine) {
  ready();
  // The box is longer than the text by the 16-byte tag: 5 bytes give 21, or 28 base64 characters.
  Bytes box(plain.size() + crypto_box_MACBYTES);
  if (crypto_box_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                      plain.size(), nonce.data(), theirs.data(), mine.data()) != 0) {
    throw std::runtime_error("crypto_box_easy failed");
  }
  return base64Encode(box);
}

std::optional<SecretString> open(std::string_view base64Box, const Nonce& nonce,
                                 const PublicKey& theirs, std::span<const std::uint8_t> mine) {
  ready();
  const auto box = base64Decode(base64Box);
  // Without this check the subtraction below would wrap for a box shorter than the tag. A box of
  // exactly the tag's size is an empty message.
  if (!box || box->size() < crypto_box_MACBYTES) return std::nullopt;
  SecretString plain(box->size() - crypto_box_MACBYTES, '\0');
  if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box->data(), box->size(),
                           nonce.data(), theirs.data(), mine.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace tainik::NaclBox
