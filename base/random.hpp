#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.hpp"

namespace tainik {

// Fills a buffer with bytes from the operating system's secure generator. If the generator
// fails, this throws std::runtime_error rather than ever returning predictable bytes.
void secureRandom(std::span<std::uint8_t> out);
Bytes secureRandomBytes(std::size_t count);

// A random source handed to pure functions so tests can drive them with fixed bytes.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

}  // namespace tainik
