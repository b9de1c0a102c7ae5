/*
 * Checks the password generator from three sides: clamping and class coverage over the flag
 * combinations, reachability of every character, and the exact result for known draws. The
 * properties in the first test hold whatever the random source returns, so it runs on the real
 * one; the other two pass in predictable sources and can therefore compare exact sets or strings.
 * Expected characters come from literal lists kept here, so a mistake in the generator's own lists
 * or filtering shows up as a mismatch. The scripted cases depend on the order in which the
 * generator draws: one character per class, then the pool, then the shuffle from the end down.
 */
#include "tools/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

namespace tainik {
namespace {

// Everything starts as false, unlike the defaults of Generator::make, so a case names only what it
// switches on. An empty Flags chooses no class and exercises the fallback to lower-case letters.
struct Flags {
  bool lower = false;
  bool upper = false;
  bool digits = false;
  bool symbols = false;
  bool ambiguous = false;
};

std::string make(std::int64_t length, const Flags& f, const RandomSource& random = secureRandom) {
  return std::string(
      Generator::make(length, f.lower, f.upper, f.digits, f.symbols, f.ambiguous, random));
}

// The classes as the page documents them, written out independently of the code.
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kLowerClear = "abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kUpperClear = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kDigitsClear = "23456789";
// No look-alike occurs among the symbols, so this one list serves with and without `ambiguous`.
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.<>?/~";
constexpr std::string_view kLookAlikes = "O0oIl1|`'\"";

std::set<char> charsOf(std::string_view s) { return {s.begin(), s.end()}; }

// Hands out the given 32-bit words in order, little-endian, one per 4-byte request.
class ScriptedRandom {
 public:
  // The words are taken over by the object, and next_ keeps its place in them across calls.
  explicit ScriptedRandom(std::vector<std::uint32_t> words) : words_(std::move(words)) {}

  // The returned source holds a pointer to this object, which must outlive it and stay where it
  // is.
  RandomSource source() {
    return [this](std::span<std::uint8_t> out) {
      ASSERT_EQ(out.size(), 4u) << "draws are four bytes each";
      ASSERT_LT(next_, words_.size()) << "more draws than scripted";
      const std::uint32_t word = words_[next_++];
      // Lowest byte first, the order in which the generator reassembles them, so a scripted word
      // arrives as the same number: 0x01020304 goes out as 04 03 02 01.
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
    };
  }
  // The source itself fails on a draw too many; this catches a draw too few. Together they pin the
  // exact number of draws.
  bool allUsed() const { return next_ == words_.size(); }

 private:
  std::vector<std::uint32_t> words_;
  std::size_t next_ = 0;
};

// Counts upwards from 0, so a long password draws every index of a small pool.
RandomSource counting() {
  return [n = std::uint32_t{0}](std::span<std::uint8_t> out) mutable {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    ++n;
  };
}

TEST(GeneratorTest, LengthIsClampedAndEveryChosenClassOccurs) {
  struct Length {
    std::int64_t requested, expected;
  };
  // The extreme values show that a length is clamped while still signed and 64 bits wide, before
  // it becomes a size.
  const Length kLengths[] = {{std::numeric_limits<std::int64_t>::min(), 4},
                             {-5, 4},
                             {0, 4},
                             {1, 4},
                             {3, 4},
                             {4, 4},
                             {5, 5},
                             {20, 20},
                             {128, 128},
                             {129, 128},
                             {500, 128},
                             {std::numeric_limits<std::int64_t>::max(), 128}};
  // Five bits, one per flag, give 32 combinations; masks 0 and 16 choose no class.
  for (int mask = 0; mask < 32; ++mask) {
    const Flags f{.lower = (mask & 1) != 0,
                  .upper = (mask & 2) != 0,
                  .digits = (mask & 4) != 0,
                  .symbols = (mask & 8) != 0,
                  .ambiguous = (mask & 16) != 0};
    struct Class {
      bool chosen;
      std::string_view chars;
    };
    // With no class chosen the generator falls back to lower-case letters, so that class then
    // counts as chosen and must occur.
    const bool none = !f.lower && !f.upper && !f.digits && !f.symbols;
    const Class classes[] = {{f.lower || none, f.ambiguous ? kLower : kLowerClear},
                             {f.upper, f.ambiguous ? kUpper : kUpperClear},
                             {f.digits, f.ambiguous ? kDigits : kDigitsClear},
                             {f.symbols, kSymbols}};
    const int chosen = std::count_if(std::begin(classes), std::end(classes),
                                     [](const Class& c) { return c.chosen; });
    for (const auto& length : kLengths) {
      SCOPED_TRACE(::testing::Message() << "flags " << mask << " length " << length.requested);
      const std::string password = make(length.requested, f);
      ASSERT_EQ(static_cast<std::int64_t>(password.size()), length.expected);
      // The four classes share no character, so the counts add up to the password's length exactly
      // when each character belongs to some class.
      std::size_t covered = 0;
      for (const Class& c : classes) {
        const auto count = std::count_if(password.begin(), password.end(), [&](char ch) {
          return c.chars.find(ch) != std::string_view::npos;
        });
        covered += static_cast<std::size_t>(count);
        if (!c.chosen) {
          EXPECT_EQ(count, 0) << c.chars;
        } else if (length.expected == chosen) {
          EXPECT_EQ(count, 1) << c.chars;  // only room for the guaranteed one
        } else {
          EXPECT_GE(count, 1) << c.chars;
        }
      }
      EXPECT_EQ(covered, password.size()) << "a character from no chosen class";
      // Searched for directly as well, so a look-alike left by mistake in one of the lists above
      // would still be noticed.
      if (!f.ambiguous) {
        EXPECT_EQ(password.find_first_of(kLookAlikes), std::string::npos);
      }
    }
  }
}

TEST(GeneratorTest, EveryCharacterOfTheChosenClassesCanOccur) {
  struct Case {
    Flags flags;
    std::string expected;
  };
  const std::string kAllClear = std::string(kLowerClear) + std::string(kUpperClear) +
                                std::string(kDigitsClear) + std::string(kSymbols);
  const std::string kAll =
      std::string(kLower) + std::string(kUpper) + std::string(kDigits) + std::string(kSymbols);
  const Case kCases[] = {
      {{}, std::string(kLowerClear)},
      {{.ambiguous = true}, std::string(kLower)},
      {{.lower = true}, std::string(kLowerClear)},
      {{.upper = true}, std::string(kUpperClear)},
      {{.upper = true, .ambiguous = true}, std::string(kUpper)},
      {{.digits = true}, std::string(kDigitsClear)},
      {{.digits = true, .ambiguous = true}, std::string(kDigits)},
      {{.symbols = true}, std::string(kSymbols)},
      {{.symbols = true, .ambiguous = true}, std::string(kSymbols)},
      {{.lower = true, .upper = true, .digits = true, .symbols = true}, kAllClear},
      {{.lower = true, .upper = true, .digits = true, .symbols = true, .ambiguous = true}, kAll},
  };
  // Comparing sets in both directions finds missing characters and foreign ones alike; the shuffle
  // only reorders, so it cannot affect the result. With all classes and look-alikes, draws 0 to 3
  // give the guaranteed characters and 4 to 127 the pool: 124 consecutive values, more than the 89
  // indices.
  for (const auto& c : kCases) {
    // 128 consecutive draws reach every index of even the largest pool (89 characters).
    EXPECT_EQ(charsOf(make(128, c.flags, counting())), charsOf(c.expected)) << c.expected;
  }
}

TEST(GeneratorTest, FollowsTheScriptedDrawsExactly) {
  constexpr Flags kAllClasses{.lower = true, .upper = true, .digits = true, .symbols = true};
  // Largest multiples of the pool size below 2^32 - 1: draws at or above them are rejected.
  constexpr std::uint32_t kLimit8 = 8 * (0xffffffffu / 8);     // 4294967288
  // 83 is the pool without look-alikes: 24 lower-case letters, 24 capitals, 8 digits and 27
  // symbols, at indices 0, 24, 48 and 56 onwards. Index 55 is thus the last digit, 9, and 82 the
  // last symbol, ~. Changing a class or its order shifts the scripted draws and expected strings
  // below.
  constexpr std::uint32_t kLimit83 = 83 * (0xffffffffu / 83);  // 4294967219
  struct Case {
    std::string_view what;
    Flags flags;
    std::int64_t length;
    std::vector<std::uint32_t> draws;
    std::string_view expected;
  };
  // In the last case 0xffffffff is taken by the shuffle as it is, and 0xffffffff mod 3 is 0; a
  // character pick would have thrown it away.
  const Case kCases[] = {
      {"a draw at or above the limit is discarded",
       {.digits = true},
       4,
       {kLimit8, 0xffffffffu, kLimit8 - 1,  // the guaranteed digit: index 7
        0, 1, 2,                            // the pool
        3, 2, 1},                           // the shuffle: j = i - 1 moves nothing
       "9234"},
      {"the pool is the filtered classes in order",
       kAllClasses,
       9,
       {0, 0, 0, 0,                              // one from each class
        kLimit83, kLimit83 - 1, 23, 24, 55, 56,  // the pool of 83, after one rejection
        8, 7, 6, 5, 4, 3, 2, 1},                 // no moves
       "aA2!~zA9!"},
      {"the shuffle swaps i - 1 with r mod i, without rejection",
       kAllClasses,
       5,
       {0, 0, 0, 0, 82,  // "aA2!~"
        5,               // i = 5, j = 0: "~A2!a"
        6,               // i = 4, j = 2: "~A!2a"
        0xffffffffu,     // i = 3, j = 0: "!A~2a"
        1},              // i = 2, j = 1: no move
       "!A~2a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new script for each case starts at its first word, and the named object stays alive for
    // the check after the call.
    ScriptedRandom random(c.draws);
    EXPECT_EQ(make(c.length, c.flags, random.source()), c.expected);
    EXPECT_TRUE(random.allUsed());
  }
}

}  // namespace
}  // namespace tainik
