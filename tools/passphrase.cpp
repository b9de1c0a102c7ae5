/*
 * Turns word-list text into distinct words and joins randomly drawn ones into a secret string.
 * Neither function keeps state, so the word vector passes from one to the other through the
 * caller. The randomness comes from `Generator::uniform`, which may draw more than once per word.
 */
#include "tools/passphrase.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "tools/generator.hpp"

namespace tainik::Passphrase {

std::vector<std::string> parseWordList(std::string_view text) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a newline, `npos + 1` would wrap to 0 and the loop would never end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // "11111<TAB>abacus": the dice number is no part of the word.
    const std::size_t gap = line.find_first_of("\t ");
    // "abacus" before a gap fails the digit test, so such a line keeps its first word.
    if (gap != std::string_view::npos &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(gap),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
      line.remove_prefix(gap + 1);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())) != 0) {
      line.remove_prefix(1);
    }
    // This also drops the '\r' of a CRLF line end.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    std::string word(line);
    // The vector keeps first-seen order; a repeated word would be drawn more often than others.
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

SecretString make(std::span<const std::string> words, std::int64_t count,
                  std::string_view separator, bool capitalize, const RandomSource& random) {
  SecretString out;
  // `uniform(0)` returns 0, which would index past the end of an empty list.
  if (words.empty()) return out;
  const auto n = std::clamp(count, kMinWords, kMaxWords);
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) out.append(separator);
    const std::string& word =
        words[Generator::uniform(static_cast<std::uint32_t>(words.size()), random)];
    const std::size_t at = out.size();
    out.append(word);
    // An empty word adds nothing, leaving no character at `at` to change.
    if (capitalize && at < out.size()) {
      out[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[at])));
    }
  }
  return out;
}

}  // namespace tainik::Passphrase
