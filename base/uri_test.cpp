/*
 * Checks the URI parser, the percent decoder and the query splitter against tables of input texts.
 * Splitting and decoding are tested as separate stages: parsed parts are expected raw, with their
 * escapes and letter case as written, and decoding is then tried on plain strings, on a parsed
 * path and on query items. The tests share only constant tables, so they can run in any order, and
 * a new case is normally one more row.
 */
#include "base/uri.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tainik {
namespace {

using ::testing::ElementsAreArray;

// A part left out of `expected` keeps its default and is still compared, so the "mailto:" row also
// states that no authority or query is found. Rows write "" where a delimiter has nothing after
// it, as with the query and fragment of "s:?#".
struct ValidCase {
  std::string_view text;
  Uri expected;
};

// Examples from RFC 3986 sections 1.1.2 and 3, plus the shapes otpauth links take.
const ValidCase kValid[] = {
    {"otpauth://totp/Acme:alice?secret=JBSWY3DP&issuer=Acme",
     {.scheme = "otpauth",
      .authority = "totp",
      .host = "totp",
      .path = "/Acme:alice",
      .query = "secret=JBSWY3DP&issuer=Acme"}},
    {"OTPAUTH://TOTP/x", {.scheme = "OTPAUTH", .authority = "TOTP", .host = "TOTP", .path = "/x"}},
    {"otpauth://totp?secret=A",
     {.scheme = "otpauth", .authority = "totp", .host = "totp", .query = "secret=A"}},
    {"foo://example.com:8042/over/there?name=ferret#nose",
     {.scheme = "foo",
      .authority = "example.com:8042",
      .host = "example.com",
      .port = "8042",
      .path = "/over/there",
      .query = "name=ferret",
      .fragment = "nose"}},
    {"ftp://user:pw@ftp.is.co.za:/rfc/rfc1808.txt",
     {.scheme = "ftp",
      .authority = "user:pw@ftp.is.co.za:",
      .userinfo = "user:pw",
      .host = "ftp.is.co.za",
      .port = "",
      .path = "/rfc/rfc1808.txt"}},
    {"ldap://[2001:db8::7]/c=GB?objectClass?one",
     {.scheme = "ldap",
      .authority = "[2001:db8::7]",
      .host = "[2001:db8::7]",
      .path = "/c=GB",
      .query = "objectClass?one"}},
    {"http://[::ffff:192.0.2.1]:80",
     {.scheme = "http",
      .authority = "[::ffff:192.0.2.1]:80",
      .host = "[::ffff:192.0.2.1]",
      .port = "80"}},
    {"http://[v7.a:b]", {.scheme = "http", .authority = "[v7.a:b]", .host = "[v7.a:b]"}},
    {"mailto:John.Doe@example.com", {.scheme = "mailto", .path = "John.Doe@example.com"}},
    {"urn:example:animal:ferret:nose", {.scheme = "urn", .path = "example:animal:ferret:nose"}},
    {"file:///etc/hosts", {.scheme = "file", .authority = "", .host = "", .path = "/etc/hosts"}},
    {"a+b.c-d:", {.scheme = "a+b.c-d"}},
    {"s:?#", {.scheme = "s", .query = "", .fragment = ""}},
    {"s:/a%2Fb%20c?q=%7e#f/?",
     {.scheme = "s", .path = "/a%2Fb%20c", .query = "q=%7e", .fragment = "f/?"}},
    // Relative references: no scheme.
    {"", {}},
    {"//host", {.authority = "host", .host = "host"}},
    {"a/b:c", {.path = "a/b:c"}},
    {"./x:y", {.path = "./x:y"}},
    {"/p?q", {.path = "/p", .query = "q"}},
};

TEST(ParseUriTest, SplitsWellFormedReferences) {
  for (const auto& c : kValid) {
    SCOPED_TRACE(c.text);
    const auto uri = parseUri(c.text);
    // Reading the parts of an empty optional would be undefined, so a refused text ends the test
    // here. The comparisons below use EXPECT and report all differing parts of a row together.
    ASSERT_TRUE(uri.has_value());
    EXPECT_EQ(uri->scheme, c.expected.scheme);
    EXPECT_EQ(uri->authority, c.expected.authority);
    EXPECT_EQ(uri->userinfo, c.expected.userinfo);
    EXPECT_EQ(uri->host, c.expected.host);
    EXPECT_EQ(uri->port, c.expected.port);
    EXPECT_EQ(uri->path, c.expected.path);
    EXPECT_EQ(uri->query, c.expected.query);
    EXPECT_EQ(uri->fragment, c.expected.fragment);
  }
}

TEST(ParseUriTest, RejectsTextOutsideTheGrammar) {
  // The address rows turn on counting to eight groups. "1:2:3:4:5:6:7" has seven and no "::" to
  // fill the gap, while "1:2:3:4:5:6:7::8" already has eight, leaving "::" nothing to stand for. A
  // dotted IPv4 part must come last, with each number at most 255 and no leading zero.
  const std::string_view kInvalid[] = {
      // White space is never part of a URI.
      " otpauth://totp/x",
      "otpauth://totp/x\n",
      "otpauth://totp/Acme alice",
      "otpauth://totp/x?secret=A B",
      // Non-ASCII must be escaped.
      "otpauth://totp/caf\xc3\xa9",
      // Broken escapes.
      "otpauth://totp/%",
      "otpauth://totp/%4",
      "otpauth://totp/%4g",
      "otpauth://totp/x?a=%zz",
      "otpauth://totp/x#%",
      "otpauth://to%2",
      // A second "#".
      "otpauth://totp/x#a#b",
      // Excluded delimiters.
      "otpauth://totp/<x>",
      "otpauth://totp/\"x\"",
      "otpauth://totp/a\\b",
      "otpauth://totp/{x}",
      "otpauth://totp/x|y",
      "otpauth://totp/`",
      // A scheme starts with a letter.
      "1otpauth://totp",
      // "_" is not allowed in a scheme.
      "otp_auth://totp",
      // Empty scheme.
      "://totp",
      ":x",
      // Port must be digits.
      "http://a:b:c",
      "http://a:8o",
      // "@" in the host, "[" in the user information.
      "http://a@b@c",
      "http://us[er@host",
      // IP literals.
      "http://[::1",
      "http://[::1]x",
      "http://[1:2:3:4:5:6:7:8:9]",
      "http://[1:2:3:4:5:6:7]",
      "http://[1:2:3:4:5:6:7::8]",
      "http://[1::2::3]",
      "http://[:1:2:3:4:5:6:7]",
      "http://[1:2:3:4:5:6:7:]",
      "http://[12345::]",
      "http://[1.2.3.4::]",
      "http://[::1.2.3.256]",
      "http://[::01.2.3.4]",
      "http://[::1.2.3]",
      "http://[v.x]",
      "http://[v1.]",
      "http://[vg.x]",
      "http://[example.com]",
  };
  for (std::string_view text : kInvalid) {
    EXPECT_FALSE(parseUri(text).has_value()) << text;
  }
}

TEST(ParseUriTest, AcceptsIpLiteralsOfEveryShape) {
  const std::string_view kHosts[] = {"[::]",
                                     "[::1]",
                                     "[1::]",
                                     "[1:2:3:4:5:6:7:8]",
                                     "[1:2:3:4:5:6::8]",
                                     "[1::3:4:5:6:7:8]",
                                     "[1:2:3:4:5:6:1.2.3.4]",
                                     "[::1.2.3.4]",
                                     "[1:2:3:4:5::1.2.3.4]",
                                     "[fFfF::0]",
                                     "[v1F.a-b:c!]"};
  for (std::string_view host : kHosts) {
    // The added "/" makes the parser find the end of the literal at "]" with a path following; the
    // host must come back with its brackets.
    const std::string text = "http://" + std::string(host) + "/";
    const auto uri = parseUri(text);
    ASSERT_TRUE(uri.has_value()) << text;
    EXPECT_EQ(uri->host, std::string(host));
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndKeepsEverythingElse) {
  struct Case {
    std::string_view text;
    // `std::nullopt` means the whole text is refused, with no partly decoded result. It differs
    // from an empty string, which is the successful answer for empty input. The "%00" row builds
    // its string by length, since a literal would end at the NUL and compare as empty.
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a+b", "a+b"},                        // "+" is not a space here
      {"%20%3a%3A", " ::"},                  // either case of hexadecimal digit
      {"100%25", "100%"},                    //
      {"%25zz", "%zz"},                      // decoded once only
      {"%D0%90%d0%b1", "\xd0\x90\xd0\xb1"},  // UTF-8 of a Cyrillic pair
      {"%00", std::string(1, '\0')},
      {"%", std::nullopt},
      {"a%2", std::nullopt},
      {"%g0", std::nullopt},
      {"%0g", std::nullopt},
      {"%FF", std::nullopt},     // not UTF-8
      {"%C3", std::nullopt},     // truncated sequence
      {"%C0%80", std::nullopt},  // overlong encoding
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(percentDecode(c.text), c.expected) << c.text;
  }
}

TEST(PercentDecodeTest, DecodedPathFailsLikePercentDecode) {
  EXPECT_EQ(parseUri("s:/a%20b")->decodedPath(), "/a b");
  // The parser accepts "%FF" because the escape is well formed; that the byte is not UTF-8 shows
  // only when the path is decoded.
  EXPECT_EQ(parseUri("s:/%FF")->decodedPath(), std::nullopt);
}

// Items are split on the raw "&" and "=" first and decoded afterwards; the other order would turn
// "n=%26%3D" into "n=&=" and break it apart. A name or value that cannot be decoded costs only its
// own item, and the rest of the query is still returned.
TEST(QueryItemsTest, SplitsAndDecodesItems) {
  struct Case {
    std::string_view query;
    std::vector<QueryItem> expected;
  };
  const Case kCases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},  // repeats kept, in order
      {"a=b=c", {{"a", "b=c"}}},                              // split at the first "="
      {"a=", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"flag&a=1&&", {{"a", "1"}}},         // no "=": skipped
      {"A%20B=x+y%2B", {{"A B", "x+y+"}}},  // "+" stays "+"
      {"n=%26%3D", {{"n", "&="}}},          // escaped delimiters are data
      {"bad=%FF&good=1", {{"good", "1"}}},  // undecodable item dropped
      {"%FF=1&good=1", {{"good", "1"}}},
  };
  for (const auto& c : kCases) {
    // The match covers order and count as well as contents, so an extra, missing or reordered item
    // fails the row.
    EXPECT_THAT(queryItems(c.query), ElementsAreArray(c.expected)) << c.query;
  }
}

}  // namespace
}  // namespace tainik
