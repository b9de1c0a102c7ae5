#pragma once

#include <cstdint>
#include <span>

namespace tainik {

// PBKDF2 (RFC 8018 section 5.2) with HMAC-SHA-256, as OpenSSL's PKCS5_PBKDF2_HMAC computes it,
// only faster: unlocking a vault is nothing but this, so every millisecond here is felt.
// Fills all of `out`. Throws std::invalid_argument when `iterations` is zero.
void pbkdf2HmacSha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t iterations, std::span<std::uint8_t> out);

// The SHA-256 code behind it. The call above picks kShaNi when the CPU has it.
enum class Sha256Impl { kPortable, kShaNi };

// Whether Sha256Impl::kShaNi can run here.
bool sha256ShaNiAvailable();

// The same derivation on a chosen implementation, so that tests and benchmarks reach the one the
// CPU would not pick. Throws std::invalid_argument for kShaNi where it is not available.
void pbkdf2HmacSha256(Sha256Impl impl, std::span<const std::uint8_t> password,
                      std::span<const std::uint8_t> salt, std::uint32_t iterations,
                      std::span<std::uint8_t> out);

}  // namespace tainik
