#include "tools/generator.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure.hpp"

namespace tainik::Generator {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.<>?/~";
// Characters easily misread for one another when a password is copied by eye.
constexpr std::string_view kLookAlikes = "O0oIl1|`'\"";

constexpr std::int64_t kMinLength = 4;
constexpr std::int64_t kMaxLength = 128;

std::string withoutLookAlikes(std::string_view chars) {
  std::string out;
  for (char c : chars) {
    if (kLookAlikes.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

// Four fresh bytes from `random`, little-endian.
std::uint32_t draw(const RandomSource& random) {
  std::array<std::uint8_t, 4> bytes;
  random(bytes);
  const std::uint32_t r =
      static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  wipe(bytes.data(), bytes.size());
  return r;
}

}  // namespace

std::uint32_t uniform(std::uint32_t n, const RandomSource& random) {
  const std::uint32_t m = std::max<std::uint32_t>(n, 1);
  // Draws at or above the largest multiple of `m` would favour the first values.
  const std::uint32_t limit = m * (0xffffffffu / m);
  std::uint32_t r = draw(random);
  while (r >= limit) r = draw(random);
  return r % m;
}

namespace {

char pick(std::string_view chars, const RandomSource& random) {
  return chars[uniform(static_cast<std::uint32_t>(chars.size()), random)];
}

}  // namespace

SecretString make(std::int64_t length, bool lower, bool upper, bool digits, bool symbols,
                  bool ambiguous, const RandomSource& random) {
  const auto filter = [ambiguous](std::string_view chars) {
    return ambiguous ? std::string(chars) : withoutLookAlikes(chars);
  };
  std::vector<std::string> classes;
  if (lower) classes.push_back(filter(kLower));
  if (upper) classes.push_back(filter(kUpper));
  if (digits) classes.push_back(filter(kDigits));
  if (symbols) classes.push_back(filter(kSymbols));
  if (classes.empty()) classes.push_back(filter(kLower));

  const auto chosen = static_cast<std::int64_t>(classes.size());
  const auto n =
      static_cast<std::size_t>(std::min(std::max({length, kMinLength, chosen}), kMaxLength));

  std::string pool;
  for (const std::string& chars : classes) pool += chars;

  SecretString password;
  password.reserve(n);
  // One from each class first so that every chosen class is sure to appear.
  for (const std::string& chars : classes) password.push_back(pick(chars, random));
  while (password.size() < n) password.push_back(pick(pool, random));

  // Fisher-Yates, so the guaranteed characters do not sit at the front.
  for (std::size_t i = n; i >= 2; --i) {
    const std::size_t j = draw(random) % i;
    std::swap(password[i - 1], password[j]);
  }
  return password;
}

}  // namespace tainik::Generator
