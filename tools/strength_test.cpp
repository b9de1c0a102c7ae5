#include "tools/strength.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tainik {
namespace {

// Scores from the estimator as Debian 12 ships it. Each row allows the narrowest range that
// says what matters: weak passwords stay weak, strong ones strong, whatever small shifts a
// newer dictionary brings.
TEST(StrengthTest, ScoresPasswordsPeopleReallyUse) {
  struct Case {
    std::string_view password;
    int lowest, highest;
    std::string_view why;
  };
  const Case kCases[] = {
      {"password", 0, 0, "the commonest password"},
      {"123456", 0, 0, "a digit run"},
      {"qwerty", 0, 0, "a keyboard row"},
      {"aaaaaaaaaaaaaaaaaaaa", 0, 0, "twenty of one letter"},
      {"P@ssw0rd!", 0, 0, "a dictionary word in leetspeak"},
      {"monkey123", 0, 0, "a word and a digit run"},
      {"iloveyou2", 0, 0, "a phrase from the dictionary"},
      {"Tr0ub4dor&3", 2, 2, "a disguised word: fair, not good"},
      {"correct horse battery staple", 3, 3, "four common words"},
      {"Vx9-plum-Orbit-73", 4, 4, "words, digits and symbols mixed"},
      {"hR4$kL9@wQ2#zX7!mN5^", 4, 4, "twenty generated characters"},
      // Russian: one letter counts as one character, and the commonest words as a dictionary,
      // also when typed in the wrong keyboard layout or with a capital.
      {"пароль", 0, 0, "«password» in Russian"},
      {"Пароль", 0, 0, "the same with a capital"},
      {"gfhjkm", 0, 0, "«пароль» typed in the English layout"},
      {"пароль123", 0, 1, "a Russian word and a digit run"},
      {"йцукен", 0, 0, "the keyboard row in the Russian layout"},
      {"дтгъйожпис", 3, 3, "ten random Russian letters, not twenty bytes"},
  };
  for (const Case& c : kCases) {
    const Strength::Estimate e = Strength::estimate(c.password);
    EXPECT_GE(e.score, c.lowest) << c.why << " (" << e.bits << " bits)";
    EXPECT_LE(e.score, c.highest) << c.why << " (" << e.bits << " bits)";
    EXPECT_EQ(e.score, Strength::scoreFor(e.bits)) << c.why;
    EXPECT_EQ(Strength::weak(e), e.score < 2) << c.why;
  }
}

// The Russian dictionary is what makes these weak, not their length: six random Russian letters
// are worth some 40 bits, the words a handful.
TEST(StrengthTest, RussianWordsCountAsDictionaryWords) {
  EXPECT_GT(Strength::estimate("дтгъйо").bits, 30);
  for (std::string_view word :
       {"пароль", "Пароль", "ПАРОЛЬ", "gfhjkm", "Gfhjkm", "ghbdtn", "солнышко", "ёжик"}) {
    EXPECT_LT(Strength::estimate(word).bits, 8) << word;
  }
}

TEST(StrengthTest, EmptyAndOddInput) {
  const Strength::Estimate empty = Strength::estimate("");
  EXPECT_EQ(empty.score, 0);
  EXPECT_EQ(empty.bits, 0);
  // A zero byte ends the text for the library: what follows counts for nothing, and nothing
  // reads beyond the text.
  const std::string withZero("ab\0hR4$kL9@wQ2#zX7!mN5^", 23);
  EXPECT_EQ(Strength::estimate(withZero).score, 0);
  // Half a Russian letter at the end, and bytes that are no UTF-8 at all, are characters too.
  EXPECT_GE(Strength::estimate("\xd0").bits, 0);
  EXPECT_GT(Strength::estimate("\xff\xfe\xd1\x80\xd0").bits, 0);
  // Pasted essays are estimated in full, quickly, and are strong unless they repeat.
  std::string essay;
  for (int i = 0; i < 5000; ++i) essay += static_cast<char>('!' + (i * 37) % 90);
  EXPECT_EQ(Strength::estimate(essay).score, 4);
  EXPECT_EQ(Strength::estimate(std::string(10000, 'a')).score, 0);
}

TEST(StrengthTest, ScoreBoundariesAndLabels) {
  const std::pair<double, int> kBits[] = {{0, 0},    {27.9, 0}, {28, 1}, {39.99, 1}, {40, 2},
                                          {59.9, 2}, {60, 3},   {80, 4}, {300, 4}};
  for (const auto& [bits, score] : kBits) EXPECT_EQ(Strength::scoreFor(bits), score) << bits;
  EXPECT_EQ(Strength::label(0), "очень низкая");
  EXPECT_EQ(Strength::label(1), "низкая");
  EXPECT_EQ(Strength::label(2), "средняя");
  EXPECT_EQ(Strength::label(3), "высокая");
  EXPECT_EQ(Strength::label(4), "очень высокая");
}

}  // namespace
}  // namespace tainik
