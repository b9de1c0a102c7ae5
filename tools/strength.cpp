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
    "пароль",    "йцукен",  "любовь",  "привет",  "солнце",  "солнышко",  "наташа",
    "максим",    "марина",  "андрей",  "сергей",  "дмитрий", "александр", "анастасия",
    "екатерина", "ромашка", "зайка",   "котик",   "кошка",   "россия",    "москва",
    "спартак",   "зенит",   "ангел",   "дракон",  "мамочка", "секрет",    "пароли",
    "qwerty",    "ёжик",    "счастье", "надежда", "света",   "люблю",     "родина",
};

// The Latin key under each Russian letter а..я on the usual ЙЦУКЕН and QWERTY keyboards: a
// Russian word typed with the wrong layout ("gfhjkm" for "пароль") is as common as the word.
constexpr std::string_view kKeysUnderLetters = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";

// One dictionary word in the forms the estimator is given: lower-case, capitalised and in
// capitals in Windows-1251, and the keys typed with the English layout.
struct Word {
  std::string lower;
  std::string capital;
  std::string upper;
  std::string keys;
};

std::vector<Word> buildDictionary() {
  std::vector<Word> words;
  for (std::string_view word : kRussianWords) {
    Word w{std::string(singleBytes(word)), {}, {}, {}};
    w.capital = w.lower;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (const char32_t letter = russianLetter(word, i)) {
        if (letter >= 0x430 && letter <= 0x44F) w.keys.push_back(kKeysUnderLetters[letter - 0x430]);
        if (letter == 0x451) w.keys.push_back('`');
        ++i;
      } else {
        w.keys.push_back(word[i]);
      }
    }
    // A capital first letter is how most of them are typed; the estimator ignores case only
    // for ASCII.
    const auto first = static_cast<unsigned char>(w.capital[0]);
    if (first >= 0xE0) w.capital[0] = static_cast<char>(first - 0x20);
    if (first == kCp1251SmallYo) w.capital[0] = static_cast<char>(kCp1251Yo);
    for (char ch : w.lower) {
      const auto c = static_cast<unsigned char>(ch);
      w.upper.push_back(static_cast<char>(c >= 0xE0             ? c - 0x20
                                          : c == kCp1251SmallYo ? kCp1251Yo
                                                                : c));
    }
    words.push_back(std::move(w));
  }
  return words;
}

const std::vector<Word>& dictionary() {
  static const std::vector<Word> words = buildDictionary();
  return words;
}

// Lower case for ASCII and the Russian letters of Windows-1251.
SecretString lowered(std::string_view text) {
  SecretString out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') ch = static_cast<char>(c + 0x20);
    if (c >= kCp1251CapitalA && c < 0xE0) ch = static_cast<char>(c + 0x20);
    if (c == kCp1251Yo) ch = static_cast<char>(kCp1251SmallYo);
  }
  return out;
}

// The dictionary words that occur in `text`, for the estimator's own matching (which also
// finds them in leetspeak and reversed). Handing it only these keeps an estimate as fast as
// without a dictionary: it compares every word at every position, tripling the time.
std::vector<const char*> wordsIn(std::string_view text) {
  std::vector<const char*> found;
  const SecretString low = lowered(text);
  const std::string_view haystack = low;
  for (const Word& w : dictionary()) {
    const bool word = haystack.find(w.lower) != std::string_view::npos;
    const bool keys = w.keys != w.lower && haystack.find(w.keys) != std::string_view::npos;
    if (!word && !keys) continue;
    found.push_back(w.lower.c_str());
    if (w.capital != w.lower) found.push_back(w.capital.c_str());
    if (w.upper != w.lower) found.push_back(w.upper.c_str());
    if (w.keys != w.lower) found.push_back(w.keys.c_str());
  }
  return found;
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
  static constexpr std::array<std::string_view, 5> kLabels = {"очень низкая", "низкая", "средняя",
                                                              "высокая", "очень высокая"};
  return kLabels[static_cast<std::size_t>(score < 0 ? 0 : score > 4 ? 4 : score)];
}

Estimate estimate(std::string_view password) {
  if (password.empty()) return {};
  // Terminated, as the library wants it, and wiped afterwards. A zero byte inside ends the text
  // for the library: what follows it is not counted.
  const SecretString text = singleBytes(password);
  std::vector<const char*> words = wordsIn(text);
  words.push_back(nullptr);
  const double bits = ZxcvbnMatch(text.c_str(), words.data(), nullptr);
  return Estimate{scoreFor(bits), bits < 0 ? 0 : bits};
}

}  // namespace tainik::Strength
