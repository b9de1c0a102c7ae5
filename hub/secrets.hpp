#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace tainik {

// The hub's secrets and how it keeps them. Invitations, codes and tokens are random and long
// enough that one SHA-256 is all the store needs to recognise them without holding them; the
// client's authentication key gets a salted slow hash besides, since a copied database must not
// let anyone sign in.

// SHA-256 of the text, lower-case hex.
std::string sha256Hex(std::string_view text);

// 256 random bits as 64 lower-case hex digits.
std::string newToken();

// 128 random bits as 32 lower-case hex digits.
std::string newInvite();

// Ten characters from an alphabet without look-alikes, written "XXXXX-XXXXX" to be read out.
std::string newCode();

// Case, spaces and dashes are typing noise: no invitation or code is told apart by them.
std::string normalInvite(std::string_view typed);
std::string normalCode(std::string_view typed);

// PBKDF2-HMAC-SHA256 of the key, 32 bytes.
Bytes keyHash(std::string_view key, const Bytes& salt, std::uint32_t iterations);

// Compares in time that does not depend on where the bytes differ.
bool sameBytes(const Bytes& a, const Bytes& b);

}  // namespace tainik
