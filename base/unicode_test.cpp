/*
 * Checks the Unicode helpers against literal UTF-8 inputs, chiefly ones where bytes, code points
 * and visible characters disagree.
 */
#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(Unicode, NfkcComposesAndFoldsCompatibilityForms) {
  EXPECT_EQ(nfkc("caf\u0065\u0301"), "caf\u00e9");  // e + combining acute -> precomposed
  EXPECT_EQ(nfkc("\uff21bc"), "Abc");               // full-width A -> A
  EXPECT_EQ(nfkc("plain"), "plain");
}

TEST(Unicode, CountsUserPerceivedCharacters) {
  // The family emoji is five code points held together by two zero-width joiners, and the flag is
  // a pair of regional indicators, so counting code points would give 5 and 2.
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"abcdefgh", 8},
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 7},  // 14 code points
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 8},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // one family emoji
      {"\U0001F1F7\U0001F1FA", 1},                        // a flag
      {"пароль", 6},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(graphemeCount(text), count) << text;
}

TEST(Unicode, CaseMappingIsFullAndLocaleIndependent) {
  EXPECT_EQ(toUpper("abc-xyz"), "ABC-XYZ");
  EXPECT_EQ(toUpper("i"), "I");  // never the Turkish dotted capital
  // Full mapping may change the length: six characters become seven here, which a one-to-one
  // mapping could not produce.
  EXPECT_EQ(toUpper("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(toLower("Name,URL"), "name,url");
  EXPECT_EQ(toLower("ПАРОЛЬ"), "пароль");
}

TEST(Unicode, ValidatesUtf8) {
  EXPECT_TRUE(isValidUtf8("ok ✓"));
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xc3"));          // truncated sequence
  // These three bytes have a well-formed shape but would decode to U+D800, which UTF-8 excludes.
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace tainik
