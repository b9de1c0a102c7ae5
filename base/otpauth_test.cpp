#include "base/otpauth.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(TotpBase32Test, DecodesLeniently) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> expected;
  };
  const Bytes kFoobar = {'f', 'o', 'o', 'b', 'a', 'r'};
  const Case kCases[] = {
      // RFC 4648 section 10.
      {"MY======", Bytes{'f'}},
      {"MZXQ====", Bytes{'f', 'o'}},
      {"MZXW6===", Bytes{'f', 'o', 'o'}},
      {"MZXW6YQ=", Bytes{'f', 'o', 'o', 'b'}},
      {"MZXW6YTB", Bytes{'f', 'o', 'o', 'b', 'a'}},
      {"MZXW6YTBOI======", kFoobar},
      // Case, grouping and padding do not matter.
      {"mzxw6ytboi", kFoobar},
      {"MzXw 6yTb-Oi", kFoobar},
      {"=M=ZXW6YTBOI", kFoobar},
      {"  --MZXW6YTBOI==  ", kFoobar},
      // Trailing bits short of a byte are dropped whatever they are: M then Y or Z.
      {"MY", Bytes{0x66}},
      {"MZ", Bytes{0x66}},
      {"77777777", Bytes{0xff, 0xff, 0xff, 0xff, 0xff}},
      {"AAAAAAAA", Bytes{0, 0, 0, 0, 0}},
      // Nothing decodes to no bytes.
      {"", std::nullopt},
      {"M", std::nullopt},
      {"M===", std::nullopt},
      {" - = ", std::nullopt},
      // Characters outside the alphabet spoil the whole text.
      {"MZXW0", std::nullopt},
      {"MZXW1", std::nullopt},
      {"MZXW8", std::nullopt},
      {"MZXW9", std::nullopt},
      {"MZXW\t6YTB", std::nullopt},
      {"MZXW6YTB\n", std::nullopt},
      {"MZ+XW", std::nullopt},
      {"MZ_XW", std::nullopt},
      {"\xd0\x9c\xd0\x97", std::nullopt},  // Cyrillic look-alikes of M and Z
      {"MZ\xc3\xa9", std::nullopt},
      // Letters whose Unicode upper case is in the alphabet are still outside it: the sharp s,
      // the long s, the dotless i and the ligatures ff and st.
      {"\xc3\x9f", std::nullopt},
      {"MZXW6YTBO\xc5\xbf", std::nullopt},
      {"MZXW6YTBO\xc4\xb1", std::nullopt},
      {"MZXW6YTBO\xef\xac\x80", std::nullopt},
      {"MZXW6YTBO\xef\xac\x86", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TOTP::base32(c.text), c.expected) << c.text;
  }
}

// What parse should yield for a link; the defaults are those of a link that names only a secret.
struct Item {
  std::string issuer{};
  std::string account{};
  std::string secret = "JBSWY3DPEHPK3PXP";
  std::int64_t digits = 6;
  std::int64_t period = 30;
  std::string algo = "SHA1";

  boost::json::object toJson() const {
    return {{"t", "totp"},      {"issuer", issuer}, {"account", account}, {"secret", secret},
            {"digits", digits}, {"period", period}, {"algo", algo}};
  }
};

struct LinkCase {
  std::string_view link;
  std::optional<Item> expected;
};

const LinkCase kLinks[] = {
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP", Item{"Acme", "alice"}},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme&algorithm=SHA512&digits=8&"
     "period=60#ignored",
     Item{.issuer = "Acme", .account = "alice", .digits = 8, .period = 60, .algo = "SHA512"}},

    // Surrounding white space, including the kinds chat programs add.
    {"  otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP\n", Item{"Acme", "alice"}},
    {"\t\r\notpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP \xc2\xa0\xe2\x80\xa8",
     Item{"Acme", "alice"}},

    // Scheme and host are compared exactly.
    {"otpauth://hotp/Acme:alice?secret=JBSWY3DPEHPK3PXP&counter=1", std::nullopt},
    {"https://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"OTPAUTH://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"otpauth://TOTP/Acme:alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"otpauth:totp?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"otpauth:/totp/Acme?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"//totp/Acme:alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},

    // Not a URI at all.
    {"", std::nullopt},
    {"JBSWY3DPEHPK3PXP", std::nullopt},
    {"otpauth://totp/Acme alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP%", std::nullopt},
    {"otpauth://totp/100%:alice?secret=JBSWY3DPEHPK3PXP", std::nullopt},

    // No usable secret.
    {"otpauth://totp/Acme:alice", std::nullopt},
    {"otpauth://totp/Acme:alice?issuer=Acme", std::nullopt},
    {"otpauth://totp/Acme:alice?secret", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PX1", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PX8", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=J", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DP+EHPK3PXP", std::nullopt},  // "+" is no space
    {"otpauth://totp/Acme:alice?secret=%FF", std::nullopt},

    // The stored secret is upper case without spaces; hyphens and "=" stay.
    {"otpauth://totp/Acme:alice?secret=jbswy3dp%20ehpk3pxp", Item{"Acme", "alice"}},
    {"otpauth://totp/Acme:alice?secret=JBSW-Y3DP-EHPK-3PXP==",
     Item{"Acme", "alice", "JBSW-Y3DP-EHPK-3PXP=="}},

    // Names in any case; the last of repeated names wins.
    {"otpauth://totp/Acme:alice?SECRET=JBSWY3DPEHPK3PXP&Issuer=Other&Algorithm=sha256&DiGiTs=7",
     Item{.issuer = "Other", .account = "alice", .digits = 7, .algo = "SHA256"}},
    {"otpauth://totp/Acme:alice?secret=GEZDGNBV&Secret=JBSWY3DPEHPK3PXP", Item{"Acme", "alice"}},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&secret=GEZDGNB1", std::nullopt},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=A&issuer=B", Item{"B", "alice"}},

    // The issuer item wins over the label, even when empty.
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=Other", Item{"Other", "alice"}},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=", Item{"", "alice"}},
    {"otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=A+B%26C%3DD=E",
     Item{"A+B&C=D=E", "alice"}},

    // Labels of one piece or none.
    {"otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP", Item{"", "alice"}},
    {"otpauth://totp/alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme", Item{"Acme", "alice"}},
    {"otpauth://totp?secret=JBSWY3DPEHPK3PXP", Item{"", ""}},
    {"otpauth://totp/?secret=JBSWY3DPEHPK3PXP", Item{"", ""}},
    {"otpauth://totp?secret=JBSWY3DPEHPK3PXP&issuer=Acme", Item{"Acme", ""}},

    // Splitting the label at colons.
    {"otpauth://totp/Acme%3Aalice?secret=JBSWY3DPEHPK3PXP", Item{"Acme", "alice"}},
    {"otpauth://totp/:alice?secret=JBSWY3DPEHPK3PXP", Item{"", "alice"}},
    {"otpauth://totp/::alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme", Item{"Acme", "alice"}},
    {"otpauth://totp/alice:?secret=JBSWY3DPEHPK3PXP", Item{"", "alice"}},
    {"otpauth://totp/a:b:c?secret=JBSWY3DPEHPK3PXP", Item{"a", "b:c"}},
    {"otpauth://totp/a::b?secret=JBSWY3DPEHPK3PXP", Item{"a", ":b"}},
    {"otpauth://totp/a/b:c/d?secret=JBSWY3DPEHPK3PXP", Item{"a/b", "c/d"}},

    // Pieces lose spaces and tabs at their ends; a piece of spaces is still a piece.
    {"otpauth://totp/%20Acme%09:%20%20alice%20?secret=JBSWY3DPEHPK3PXP", Item{"Acme", "alice"}},
    {"otpauth://totp/alice:%20?secret=JBSWY3DPEHPK3PXP", Item{"alice", ""}},
    {"otpauth://totp/%20%20?secret=JBSWY3DPEHPK3PXP", Item{"", ""}},

    // The label is decoded twice; when either pass fails, only the label is lost.
    {"otpauth://totp/Acme%253Aalice?secret=JBSWY3DPEHPK3PXP", Item{"Acme", "alice"}},
    {"otpauth://totp/Acme%2520Inc:alice?secret=JBSWY3DPEHPK3PXP", Item{"Acme Inc", "alice"}},
    {"otpauth://totp/100%25:alice?secret=JBSWY3DPEHPK3PXP", Item{"", ""}},
    {"otpauth://totp/%25FF:alice?secret=JBSWY3DPEHPK3PXP", Item{"", ""}},
    {"otpauth://totp/%FF:alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme", Item{"Acme", ""}},
    {"otpauth://totp/%D0%90%D0%BA%D0%BC%D0%B5:alice?secret=JBSWY3DPEHPK3PXP",
     Item{"\xd0\x90\xd0\xba\xd0\xbc\xd0\xb5", "alice"}},

    // digits and period: a signed decimal that fits 64 bits, else the default; no range check.
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=abc", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=%208", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=8%20", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=8.0", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=0x8", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=+-8", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=-", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=9223372036854775808", Item{"", "a"}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=+8", Item{.account = "a", .digits = 8}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=008", Item{.account = "a", .digits = 8}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=10", Item{.account = "a", .digits = 10}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=-3", Item{.account = "a", .digits = -3}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&digits=-9223372036854775808",
     Item{.account = "a", .digits = std::numeric_limits<std::int64_t>::min()}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&period=0", Item{.account = "a", .period = 0}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&period=-30", Item{.account = "a", .period = -30}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&period=thirty", Item{"", "a"}},

    // algo: upper-cased as found, never checked here.
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&algorithm=", Item{.account = "a", .algo = ""}},
    {"otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&algorithm=md5", Item{.account = "a", .algo = "MD5"}},
};

TEST(TotpParseTest, ReadsOtpauthLinks) {
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.link);
    const auto item = TOTP::parse(c.link);
    if (!c.expected) {
      EXPECT_FALSE(item.has_value());
      continue;
    }
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(*item, c.expected->toJson());
  }
}

TEST(TotpParseTest, StoresNumbersAsSignedIntegers) {
  const auto item = TOTP::parse("otpauth://totp/a?secret=JBSWY3DPEHPK3PXP&period=60");
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(item->at("digits").is_int64());
  EXPECT_TRUE(item->at("period").is_int64());
}

}  // namespace
}  // namespace tainik
