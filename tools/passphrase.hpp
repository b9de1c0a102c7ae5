#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.hpp"
#include "base/secret_string.hpp"

// Passphrases of whole words for the page's generator: easier to type and to remember than a
// random string of the same strength. Nothing is stored or logged.
namespace tainik::Passphrase {

// The EFF's long list (7776 words, 12.9 bits each) as Debian's `diceware` package ships it.
inline constexpr const char* kEffWordList =
    "/usr/lib/python3/dist-packages/diceware/wordlists/wordlist_en_eff.txt";

inline constexpr std::int64_t kMinWords = 3;
inline constexpr std::int64_t kMaxWords = 20;

// The words of a list with one a line, each optionally after its dice number and a tab or
// space, as the diceware lists have them; blank lines and duplicates are left out.
std::vector<std::string> parseWordList(std::string_view text);

// `count` words (raised to 3, capped at 20) drawn uniformly and independently from `words`,
// joined by `separator`; with `capitalize`, each word's first letter is upper-case. An empty
// list gives an empty result. `random` fills each buffer it is given with fresh random bytes.
SecretString make(std::span<const std::string> words, std::int64_t count,
                  std::string_view separator = "-", bool capitalize = false,
                  const RandomSource& random = secureRandom);

}  // namespace tainik::Passphrase
