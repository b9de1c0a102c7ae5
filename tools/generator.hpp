#pragma once

#include <cstdint>
#include <string>

#include "base/random.hpp"
#include "base/secret_string.hpp"

// Random passwords for the page's generator dialog. Nothing is stored or logged.
namespace tainik::Generator {

// A password of `length` characters, raised to at least 4 and capped at 128, drawn from the
// chosen classes (lower-case letters, capitals, digits, symbols), each of which occurs at least
// once; with no class chosen, lower-case letters alone. Unless `ambiguous` is set, the look-alikes
// O, I, o, l, 0 and 1 are left out. `random` fills each buffer it is given with fresh random
// bytes; tests script it. Has no failure result; errors of the random source propagate.
// A number below `n` (at least 1), every one as likely: draws that would favour the small ones
// are thrown away.
std::uint32_t uniform(std::uint32_t n, const RandomSource& random = secureRandom);

SecretString make(std::int64_t length, bool lower = true, bool upper = true, bool digits = true,
                  bool symbols = true, bool ambiguous = false,
                  const RandomSource& random = secureRandom);

}  // namespace tainik::Generator
