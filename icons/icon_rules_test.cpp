/*
 * Checks the icon rules with literal inputs and expected results, which suffices because the
 * functions keep no state between calls. Tables cover domain names, image signatures and ways of
 * writing a link, and each failure prints the input that caused it. The last tests build pages of
 * a chosen size, to reach the search limit and the case of many unclosed tags.
 */
#include "icons/icon_rules.hpp"

#include <gtest/gtest.h>

namespace tainik::icons {
namespace {

TEST(IconDomain, AcceptsOnlyPlainDnsNames) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Example.COM", "example.com"},
      {"mail.a-b.co.uk", "mail.a-b.co.uk"},
      {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
      {"localhost", std::nullopt},
      {"192.168.1.1", std::nullopt},
      {"example.c", std::nullopt},         // one-letter top-level label
      {"example.xn--p1ai", std::nullopt},  // the top-level label is letters only
      {"example.com:443", std::nullopt},
      {"example.com.", std::nullopt},
      {"example.com/favicon.ico", std::nullopt},
      {"https://example.com", std::nullopt},
      {"пример.рф", std::nullopt},
      {"exämple.com", std::nullopt},
      {"ex_ample.com", std::nullopt},
      {"a..com", std::nullopt},
      {".com", std::nullopt},
      {"example.com\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [domain, expected] : cases) EXPECT_EQ(iconDomain(domain), expected) << domain;
}

TEST(Mime, RecognisesImagesByTheirFirstBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside a literal; as a plain C string the ICO case would end
  // before its first byte. For WebP, "RIFF" may be in either case but "WEBP" may not, and at least
  // 13 bytes are needed.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\0\0\1\0\1\0\x10\x10"s, "image/x-icon"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"\xFF\xD8"s, "image/jpeg"},  // the signatures are tested before the length
      {"GIF89a"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"riff\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
      {"RIFF\x24\0\0\0webpVP8 "s, std::nullopt},
      {"RIFF\x24\0\0\0WEBP"s, std::nullopt},  // a WebP file cut to 12 bytes
      {"\x89PN"s, std::nullopt},
      {"RIF"s, std::nullopt},
      {""s, std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, std::nullopt},
      {"<!DOCTYPE html><html>"s, std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(mime(bytes), expected) << testing::PrintToString(bytes);
  }
}

TEST(DataUrl, IsStandardBase64WithPadding) {
  // The first three bytes give "iVBO"; the fourth, 0x47, stands alone and gives "Rw" with two
  // padding signs.
  EXPECT_EQ(dataUrl("image/png", "\x89PNG"), "data:image/png;base64,iVBORw==");
}

std::vector<std::string> links(std::string_view page) { return iconLinks(page, "example.com"); }

TEST(IconLinks, ReadsEachWayOfWritingALink) {
  using List = std::vector<std::string>;
  // An invalid byte costs only itself: the "<" after \xC3 survives and its tag is still found.
  // Each \xE9 becomes U+FFFD, whose three bytes appear percent-encoded as %ef%bf%bd.
  const std::pair<std::string, List> cases[] = {
      {R"(<link rel="icon" href="/a.png">)", {"https://example.com/a.png"}},
      {R"(<link href="/b.png" rel="shortcut icon">)", {"https://example.com/b.png"}},
      {R"(<LINK REL="ICON" HREF="/c.png">)", {"https://example.com/c.png"}},
      {R"(<link rel='apple-touch-icon' href='d.png'>)", {"https://example.com/d.png"}},
      {R"(<link rel="icon" href="../up/e.png">)", {"https://example.com/up/e.png"}},
      {R"(<link rel="icon" href="//cdn.example.net/f.png">)", {"https://cdn.example.net/f.png"}},
      {R"(<link rel="icon" href="https://other.org/g.ico">)", {"https://other.org/g.ico"}},
      // Kept as a link; the search refuses to fetch it.
      {R"(<link rel="icon" href="http://other.org/h.ico">)", {"http://other.org/h.ico"}},
      // Found here, refused later by its bytes.
      {R"(<link rel="mask-icon" href="/mask.svg" color="#000">)", {"https://example.com/mask.svg"}},
      // Character references are not decoded.
      {R"(<link rel="icon" href="/i.png?v=1&amp;w=2">)", {"https://example.com/i.png?v=1&amp;w=2"}},
      {R"(<link rel="stylesheet" href="/s.css">)", {}},
      {R"(<link rel=icon href="/unquoted-rel.png">)", {}},
      {R"(<link rel="icon">)", {}},
      {R"(<link rel="icon" href="data:image/png;base64,AAAA">)", {}},
      {R"x(<link rel="icon" href="javascript:alert(1)">)x", {}},
      {R"(<a rel="icon" href="/not-a-link.png">)", {}},
      {"\xC3<link rel=\"icon\" href=\"/\xE9t\xE9.png\">\xFF",
       {"https://example.com/%ef%bf%bdt%ef%bf%bd.png"}},
      // libcurl decodes an escaped host; a byte that is not UTF-8 leaves the link out.
      {R"(<link rel="icon" href="//%dd/x.png"><link rel="icon" href="/y.png">)",
       {"https://example.com/y.png"}},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(links(page), expected) << page;
}

// Order matters because findIcon() tries the links in turn and keeps the first that yields an
// image. The stylesheet in between also shows that a tag without an icon does not stop the search.
TEST(IconLinks, KeepsDocumentOrder) {
  const std::string page = R"(<head><link rel="apple-touch-icon" href="/1.png">
    <link rel="stylesheet" href="/x.css"><link href="/2.ico" rel="icon"><link rel="icon" href="/3.png">)";
  EXPECT_EQ(links(page),
            (std::vector<std::string>{"https://example.com/1.png", "https://example.com/2.ico",
                                      "https://example.com/3.png"}));
}

TEST(IconLinks, SearchesOnlyTheStartOfThePage) {
  const std::string tag = R"(<link rel="icon" href="/in.png">)";
  // The spaces make the tag's ">" the last byte inside the limit: 119968 of them and a 32-byte tag
  // come to 120000. The tag appended below then starts just past it.
  const std::string within = std::string(kPageSearched - tag.size(), ' ') + tag;
  EXPECT_EQ(links(within + R"(<link rel="icon" href="/out.png">)"),
            std::vector<std::string>{"https://example.com/in.png"});
  // One more space pushes the ">" out of the searched part, and the pattern needs it to match.
  EXPECT_EQ(links(std::string(kPageSearched - tag.size() + 1, ' ') + tag),
            std::vector<std::string>{})
      << "a tag cut by the limit";
}

TEST(IconLinks, TagsThatNeverCloseDoNotHideALaterOne) {
  // Every one of these starts could match up to the far ">", so a plain search rescans the same
  // stretch thousands of times.
  std::string page;
  while (page.size() + 100 < kPageSearched) page += "<link rel=\"x\" ";
  // The loop leaves 8565 copies of 14 bytes, 119910 in all, so these last 35 still fall within the
  // 120000 searched. The first start fails, and the search resumes at this ">", passing over the
  // other copies at once.
  page += R"(><link rel="icon" href="/late.png">)";
  EXPECT_EQ(links(page), std::vector<std::string>{"https://example.com/late.png"});
}

}  // namespace
}  // namespace tainik::icons
