#include "tools/passphrase.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace tainik {
namespace {

// Hands out the given 32-bit values in order, one per four-byte draw.
RandomSource scripted(std::vector<std::uint32_t> values) {
  return [values = std::move(values), next = std::size_t{0}](std::span<std::uint8_t> out) mutable {
    ASSERT_EQ(out.size(), 4u);
    ASSERT_LT(next, values.size()) << "more draws than scripted";
    const std::uint32_t v = values[next++];
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
}

TEST(PassphraseTest, ReadsDicewareListsWithOrWithoutTheirDiceNumbers) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  for (const Case& c : {
           Case{"11111\tabacus\n11112\tabdomen\n", {"abacus", "abdomen"}},
           Case{"11111 abacus\r\n\n  \nzebra\n", {"abacus", "zebra"}},
           Case{"apple\napple\npear", {"apple", "pear"}},
           Case{"", {}},
       }) {
    EXPECT_EQ(Passphrase::parseWordList(c.text), c.words) << c.text;
  }
}

TEST(PassphraseTest, DrawsTheAskedNumberOfWordsUniformly) {
  const std::vector<std::string> words = {"alpha", "bravo", "charlie"};
  // 0xffffffff lies past the largest multiple of 3 and is drawn again, as a biased draw would
  // favour the first words.
  EXPECT_EQ(
      std::string(Passphrase::make(words, 4, "-", false, scripted({2, 0xffffffffu, 1, 3, 5}))),
      "charlie-bravo-alpha-charlie");
  EXPECT_EQ(std::string(Passphrase::make(words, 3, " ", true, scripted({0, 1, 2}))),
            "Alpha Bravo Charlie");
  struct Count {
    std::int64_t asked, got;
  };
  for (const Count& c : {Count{1, 3}, Count{6, 6}, Count{99, 20}}) {
    const std::string p(Passphrase::make(words, c.asked, "."));
    EXPECT_EQ(std::count(p.begin(), p.end(), '.') + 1, c.got) << c.asked;
  }
  EXPECT_EQ(std::string(Passphrase::make({}, 5)), "");
}

// The list the app reads where Debian's diceware package puts it (scripts/setup.sh installs it).
TEST(PassphraseTest, TheSystemEffListHasItsSevenThousandWords) {
  if (!std::filesystem::exists(Passphrase::kEffWordList)) {
    GTEST_SKIP() << "needs Debian's diceware package";
  }
  const auto text = readFile(Passphrase::kEffWordList);
  ASSERT_TRUE(text);
  const auto words = Passphrase::parseWordList(*text);
  EXPECT_EQ(words.size(), 7776u);
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), words.size());
}

}  // namespace
}  // namespace tainik
