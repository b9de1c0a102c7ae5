#include "tools/strength.hpp"

#include <zxcvbn.h>

#include <array>
#include <string>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik::Strength {
namespace {

// The estimator reads one byte as one character. In UTF-8 a Russian letter is two bytes,
// which would make "пароль" look like twelve random characters; in Windows-1251 it is one.
// Other characters beyond ASCII keep their UTF-8 bytes: rare in passwords, and counted high.
constexpr unsigned char kCp1251Yo = 0xA8;        // Ё
constexpr unsigned char kCp1251SmallYo = 0xB8;   // ё
constexpr unsigned char kCp1251CapitalA = 0xC0;  // А; а..я follow from 0xE0

// The code point of a two-byte UTF-8 sequence starting at `at`, when it is one of the Russian
// alphabet (А..я, Ё, ё); 0 otherwise.
char32_t russianLetter(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  const auto trail = static_cast<unsigned char>(text[at + 1]);
  if ((lead != 0xD0 && lead != 0xD1) || (trail & 0xC0) != 0x80) return 0;
  const char32_t c = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
  return (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451 ? c : 0;
}

unsigned char cp1251(char32_t letter) {
  if (letter == 0x401) return kCp1251Yo;
  if (letter == 0x451) return kCp1251SmallYo;
  return static_cast<unsigned char>(kCp1251CapitalA + (letter - 0x410));
}

SecretString singleBytes(std::string_view password) {
  SecretString out;
  out.reserve(password.size());
  for (std::size_t i = 0; i < password.size(); ++i) {
    if (const char32_t letter = russianLetter(password, i)) {
      out.push_back(static_cast<char>(cp1251(letter)));
      ++i;
    } else {
      out.push_back(password[i]);
    }
  }
  return out;
}

// Words that Russian speakers pick as passwords more than any others, lower-case.
constexpr std::string_view kRussianWords[] = {
    "пароль",  "йцукен",    "любовь", "привет",  "солнце",   "солнышко", "наташа",
    "максим",  "марина",    "андрей", "сергей",  "дмитрий",  "александр", "анастасия",
    "екатерина", "ромашка", "зайка",  "котик",   "кошка",    "россия",   "москва",
    "спартак", "зенит",     "ангел",  "дракон",  "мамочка",  "секрет",   "пароли",
    "qwerty",  "ёжик",      "счастье", "надежда", "света",   "люблю",    "родина",
};

// The Latin key under each Russian letter а..я on the usual ЙЦУКЕН and QWERTY keyboards: a
// Russian word typed with the wrong layout ("gfhjkm" for "пароль") is as common as the word.
constexpr std::string_view kKeysUnderLetters = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";

std::vector<std::string> buildDictionary() {
  std::vector<std::string> words;
  for (std::string_view word : kRussianWords) {
    const SecretString lower = singleBytes(word);
    std::string capital(lower);
    std::string keys;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (const char32_t letter = russianLetter(word, i)) {
        if (letter >= 0x430 && letter <= 0x44F) keys.push_back(kKeysUnderLetters[letter - 0x430]);
        if (letter == 0x451) keys.push_back('`');
        ++i;
      } else {
        keys.push_back(word[i]);
      }
    }
    // A capital first letter is how most of them are typed; the estimator's own dictionaries
    // ignore case only for ASCII.
    const auto first = static_cast<unsigned char>(capital[0]);
    if (first >= 0xE0) capital[0] = static_cast<char>(first - 0x20);
    if (first == kCp1251SmallYo) capital[0] = static_cast<char>(kCp1251Yo);
    words.emplace_back(lower);
    if (capital != std::string(lower)) words.push_back(std::move(capital));
    if (keys != word) words.push_back(std::move(keys));
  }
  return words;
}

// The dictionary as the estimator takes it: pointers to terminated words, then a null.
const char* const* dictionary() {
  static const std::vector<std::string> words = buildDictionary();
  static const std::vector<const char*> pointers = [] {
    std::vector<const char*> p;
    for (const std::string& w : words) p.push_back(w.c_str());
    p.push_back(nullptr);
    return p;
  }();
  return pointers.data();
}

}  // namespace

int scoreFor(double bits) {
  int score = 0;
  for (double floor : kScoreBits) {
    if (bits >= floor) ++score;
  }
  return score;
}

bool weak(const Estimate& e) { return e.score < kWeakBelow; }

std::string_view label(int score) {
  static constexpr std::array<std::string_view, 5> kLabels = {
      "очень низкая", "низкая", "средняя", "высокая", "очень высокая"};
  return kLabels[static_cast<std::size_t>(score < 0 ? 0 : score > 4 ? 4 : score)];
}

Estimate estimate(std::string_view password) {
  if (password.empty()) return {};
  // Terminated, as the library wants it, and wiped afterwards. A zero byte inside ends the text
  // for the library: what follows it is not counted.
  const SecretString text = singleBytes(password);
  // The library's own dictionary is const, so the cast only satisfies its signature.
  const double bits =
      ZxcvbnMatch(text.c_str(), const_cast<const char**>(dictionary()), nullptr);
  return Estimate{scoreFor(bits), bits < 0 ? 0 : bits};
}

}  // namespace tainik::Strength
