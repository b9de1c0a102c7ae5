#include "tools/totp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tainik {
namespace {

// The seed keys of RFC 6238 Appendix B ("1234567890" repeated to 20, 32 and 64 bytes), in Base32.
constexpr std::string_view kSeed1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 32 bytes fill 52 Base32 characters: 30 bytes give 48, the last two give "GEZA", and four "="
// complete the group of eight.
constexpr std::string_view kSeed256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
// 64 bytes give 103 characters and a single "=", since the last four bytes need seven characters.
constexpr std::string_view kSeed512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
    "QOJQGEZDGNA=";

TEST(TotpCodeTest, MatchesRfc6238AppendixB) {
  struct Case {
    double at;
    std::string_view sha1, sha256, sha512;
  };
  // With 30-second periods, 59 falls in counter 1. 1111111109 and 1111111111 lie on either side of
  // a boundary at 1111111110, so they use counters 37037036 and 37037037. The last time doesn't
  // fit in 32 bits.
  const Case kCases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(TOTP::code(kSeed1, 8, 30, "SHA1", c.at), c.sha1);
    EXPECT_EQ(TOTP::code(kSeed256, 8, 30, "SHA256", c.at), c.sha256);
    EXPECT_EQ(TOTP::code(kSeed512, 8, 30, "SHA512", c.at), c.sha512);
  }
}

// RFC 4226 Appendix D: HOTP with the 20-byte seed for counters 0 to 9. A time of counter * 30
// selects that counter.
TEST(TotpCodeTest, MatchesRfc4226AppendixD) {
  // Entry 1 is the tail of 94287082, the eight-digit code for time 59 above: both come from
  // counter 1.
  const std::string_view kExpected[] = {"755224", "287082", "359152", "969429", "338314",
                                        "254676", "287922", "162583", "399871", "520489"};
  for (int counter = 0; counter < 10; ++counter) {
    EXPECT_EQ(TOTP::code(kSeed1, 6, 30, "SHA1", counter * 30.0), kExpected[counter]) << counter;
  }
}

TEST(TotpCodeTest, ReadsTimeDigitsAndAlgorithmAsDocumented) {
  struct Case {
    std::string_view what;
    std::string_view secret;
    std::int64_t digits;
    std::int64_t period;
    std::string_view algo;
    double at;
    std::string_view expected;
  };
  // NaN fails the comparison `at > 0`, so code replaces it with 0 before dividing.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Expected values reuse the vectors above: "755224" is counter 0, "287082" counter 1 and
  // "520489" counter 9, which 9.5 seconds reach with a one-second period.
  const Case kCases[] = {
      // Fewer digits keep the low-order ones, zeros included (RFC 6238 at 1111111109).
      {"seven digits", kSeed1, 7, 30, "SHA1", 1111111109, "7081804"},
      {"leading zero kept", kSeed1, 6, 30, "SHA1", 1111111109, "081804"},
      {"counter rounds down", kSeed1, 6, 30, "SHA1", 29.999, "755224"},
      {"next period starts on time", kSeed1, 6, 30, "SHA1", 30.0, "287082"},
      {"other period length", kSeed1, 6, 60, "SHA1", 60.0, "287082"},
      {"one-second period", kSeed1, 6, 1, "SHA1", 9.5, "520489"},
      {"before 1970 is counter 0", kSeed1, 6, 30, "SHA1", -1, "755224"},
      {"long before 1970", kSeed1, 6, 30, "SHA1", -1e18, "755224"},
      {"no time at all", kSeed1, 6, 30, "SHA1", kNaN, "755224"},
      {"secret as people type it", "gezd gnbv-gy3t qojq gezd gnbv gy3t qojq==", 6, 30, "SHA1", 0,
       "755224"},
      {"lower-case sha512", kSeed512, 8, 30, "sha512", 59, "90693936"},
      {"mixed-case sha256", kSeed256, 8, 30, "Sha256", 59, "46119246"},
      {"empty name means SHA-1", kSeed1, 8, 30, "", 59, "94287082"},
      {"unknown name means SHA-1", kSeed1, 8, 30, "MD5", 59, "94287082"},
      {"hyphenated name is unknown", kSeed1, 8, 30, "SHA-256", 59, "94287082"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TOTP::code(c.secret, c.digits, c.period, c.algo, c.at), c.expected) << c.what;
  }
}

TEST(TotpCodeTest, TimesPastTheCounterRangeStayAtItsEnd) {
  const auto far = TOTP::code(kSeed1, 6, 30, "SHA1", 1e300);
  // Two empty results would also compare equal, so this first makes sure there is a code.
  ASSERT_TRUE(far.has_value());
  // Both 1e300 / 30 and infinity / 30 exceed 2^64, so both select the largest counter.
  EXPECT_EQ(TOTP::code(kSeed1, 6, 30, "SHA1", std::numeric_limits<double>::infinity()), far);
}

TEST(TotpCodeTest, RefusesWhatItCannotUse) {
  struct Case {
    std::string_view secret;
    std::int64_t digits;
    std::int64_t period;
  };
  // The characters 1 and 8 are not in the Base32 alphabet, and a lone "A" carries five bits, less
  // than a byte. Digit counts 5 and 9 sit just outside the accepted range.
  const Case kCases[] = {
      {"", 6, 30},      {"A", 6, 30},     {"GEZDGNB1", 6, 30}, {"GEZD GNB8", 6, 30},
      {"====", 6, 30},  {kSeed1, 5, 30},  {kSeed1, 9, 30},     {kSeed1, 0, 30},
      {kSeed1, -6, 30}, {kSeed1, 10, 30}, {kSeed1, 6, 0},      {kSeed1, 6, -30},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TOTP::code(c.secret, c.digits, c.period, "SHA1", 59), std::nullopt)
        << c.secret << " " << c.digits << " " << c.period;
  }
}

TEST(TotpRemainingTest, CountsDownToTheNextPeriod) {
  struct Case {
    std::int64_t period;
    double at;
    std::int64_t expected;
  };
  // 1111111109 is 29 seconds into its period, leaving 1 of 30 or 31 of 60. For -1 the remainder -1
  // becomes 29, leaving 1. 1e300 is clamped to 2^63 - 1, whose remainder by 30 is 7, leaving 23.
  const Case kCases[] = {
      {30, 0, 30},    {30, 0.9, 30},       {30, 1, 29},          {30, 29.99, 1},  {30, 59, 1},
      {30, 60, 30},   {30, 1111111109, 1}, {60, 1111111109, 31}, {1, 12.7, 1},    {7, 20, 1},
      {30, -0.5, 30}, {30, -1, 1},         {30, -29, 29},        {30, 1e300, 23},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TOTP::remaining(c.period, c.at), c.expected) << c.period << " " << c.at;
  }
}

TEST(TotpParseTest, ParsedItemsProduceCodes) {
  // The same secret as RFC 6238's SHA-1 seed, spelled the way a careless issuer might.
  const auto item = TOTP::parse(
      "otpauth://totp/Example:alice?secret=gezd%20gnbv%20gy3t%20qojq%20gezd%20gnbv%20gy3t%20qojq&"
      "digits=8&algorithm=sha1");
  // The link names no period, so parse must supply one for at("period") below to find.
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(TOTP::code(item->at("secret").as_string(), item->at("digits").as_int64(),
                       item->at("period").as_int64(), item->at("algo").as_string(), 59),
            "94287082");
}

// Steam's five characters, checked against an independent implementation of its encoding over
// the RFC's SHA-1 seed; a steam:// link and an otpauth link with encoder=steam both select it.
TEST(TotpCodeTest, SteamCodes) {
  const std::pair<double, std::string_view> cases[] = {
      {59, "PV9M4"}, {1111111109, "PY4YB"}, {1234567890, "VHHQY"}, {2000000000, "9N776"}};
  const auto viaLink = [](std::string_view link, double at) {
    const auto params = TOTP::readLink(link);
    return params ? TOTP::code(*params, at) : std::nullopt;
  };
  for (const auto& [at, expected] : cases) {
    SCOPED_TRACE(at);
    EXPECT_EQ(TOTP::steamCode(kSeed1, 30, at), expected);
    EXPECT_EQ(viaLink(std::string("steam://") + std::string(kSeed1), at), expected);
    EXPECT_EQ(viaLink(std::string("otpauth://totp/Steam:me?secret=") + std::string(kSeed1) +
                          "&Encoder=Steam",
                      at),
              expected);
  }
  EXPECT_EQ(viaLink(std::string("otpauth://totp/x?secret=") + std::string(kSeed1), 59), "287082")
      << "without the encoder, the standard code";
  EXPECT_FALSE(TOTP::steamCode("1", 30, 59));
  EXPECT_FALSE(TOTP::steamCode(kSeed1, 0, 59));
  EXPECT_FALSE(TOTP::readLink("steam://"));
  EXPECT_FALSE(TOTP::readLink("steam://189"));
  EXPECT_FALSE(TOTP::readLink("https://example.org"));
}

}  // namespace
}  // namespace tainik
