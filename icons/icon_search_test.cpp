/*
 * Runs findIcon against an in-memory web and checks two things each time: the bytes it returns and
 * the exact list of requests it made. The request list matters as much as the result, since a
 * search that asked for too much could still return the right icon.
 */
#include "icons/icon_search.hpp"

#include <gtest/gtest.h>

#include <map>

#include "icons/icon_rules.hpp"

namespace tainik::icons {
namespace {

// The eight-byte PNG signature plus filler, not a complete image. No byte is zero, so the string
// keeps the whole literal.
const std::string kPng = "\x89PNG\r\n\x1a\n-png";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// A web of fixed answers that notes every address asked for, with its limit.
struct FakeWeb {
  std::map<std::string, std::string> answers;
  std::vector<std::pair<std::string, std::size_t>> asked;

  Fetch fetch() {
    // Captures `this`, so the FakeWeb must outlive the returned function and stay where it is.
    return [this](const std::string& url, std::size_t limit) -> std::optional<std::string> {
      // Noted before the lookup, so an address without an answer is logged too.
      asked.emplace_back(url, limit);
      const auto it = answers.find(url);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
  }
};

using Asked = std::vector<std::pair<std::string, std::size_t>>;

TEST(FindIcon, TheSitesFaviconComesFirst) {
  FakeWeb web;
  web.answers["https://example.com/favicon.ico"] = kPng;
  EXPECT_EQ(findIcon("example.com", web.fetch()), kPng);
  EXPECT_EQ(web.asked, (Asked{{"https://example.com/favicon.ico", kIconLimit}}));
}

TEST(FindIcon, WithoutAFaviconTheHomePagesLinksAreTriedInOrder) {
  // Two ways to have no favicon: no answer at all, and an error page served as if it were the
  // icon.
  const std::optional<std::string> favicons[] = {std::nullopt, "<!DOCTYPE html><title>404"};
  for (const auto& favicon : favicons) {
    FakeWeb web;
    if (favicon) web.answers["https://example.com/favicon.ico"] = *favicon;
    web.answers["https://example.com/"] = R"(<link rel="mask-icon" href="/mask.svg">
      <link rel="icon" href="http://example.com/plain.png">
      <link rel="icon" href="/missing.png">
      <link rel="apple-touch-icon" href="https://cdn.example.net/touch.png">
      <link rel="icon" href="/never.png">)";
    // This one is fetched, yet the search goes on past it to the later links.
    web.answers["https://example.com/mask.svg"] = kSvg;
    // Holds the same bytes as the expected icon, so only the request list can show that it was
    // skipped.
    web.answers["http://example.com/plain.png"] = kPng;
    web.answers["https://cdn.example.net/touch.png"] = kPng;
    EXPECT_EQ(findIcon("example.com", web.fetch()), kPng);
    EXPECT_EQ(web.asked, (Asked{{"https://example.com/favicon.ico", kIconLimit},
                                {"https://example.com/", kPageLimit},
                                {"https://example.com/mask.svg", kIconLimit},
                                {"https://example.com/missing.png", kIconLimit},
                                {"https://cdn.example.net/touch.png", kIconLimit}}))
        << "the plain-http link is never fetched";
  }
}

TEST(FindIcon, NoHomePageMeansNoLinks) {
  FakeWeb web;  // an oversized home page comes back from the fetcher as nothing
  EXPECT_EQ(findIcon("example.com", web.fetch()), std::nullopt);
  EXPECT_EQ(web.asked, (Asked{{"https://example.com/favicon.ico", kIconLimit},
                              {"https://example.com/", kPageLimit}}));
}

}  // namespace
}  // namespace tainik::icons
