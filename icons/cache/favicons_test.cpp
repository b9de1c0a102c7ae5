/*
 * Runs favicon requests from call to answer against real files in a temporary folder, with a loop
 * stepped by hand and a map in place of the web. A cached icon or a fresh marker settles a
 * request; otherwise the site is tried, then viaHub, and the outcome is stored as an icon or a
 * marker. Tests prepare files and answers, call get(), drain the loop, then compare the answer,
 * the fetched addresses and the folder.
 */
#include "icons/cache/favicons.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "icons/icon_rules.hpp"
#include "platform/memory/manual_loop.hpp"

namespace tainik::icons {
namespace {

namespace fs = std::filesystem;

const std::string kPng = "\x89PNG\r\n\x1a\n-png";
const std::string kGif = "GIF89a-gif";
// Reads kPng during start-up, which works because globals in one source file are initialised in
// the order of their definitions.
const std::string kPngUrl = dataUrl("image/png", kPng);

// Favicons over a manual loop, a cache folder whose parents do not exist yet, and a web of fixed
// answers that notes every address asked for.
class FaviconsTest : public ::testing::Test {
 protected:
  FaviconsTest() : folder(tmp / "data" / "favicons") {}

  Favicons& favicons() {
    // Built on first use, so a test can fill the folder before the object exists.
    if (!favicons_) {
      favicons_ = std::make_unique<Favicons>(
          loop, folder, [this](const std::string& url, std::size_t) -> std::optional<std::string> {
            fetched.push_back(url);
            if (onFetch) onFetch(url);
            const auto it = web.find(url);
            // An address missing from the map is a failed fetch, so an empty web means no site
            // answers.
            if (it == web.end()) return std::nullopt;
            return it->second;
          });
    }
    return *favicons_;
  }

  // Runs one get to its end: the answer, or "<no answer>".
  std::optional<std::string> get(const std::string& domain) {
    // The outer optional tells whether the callback ran, the inner one what it said, so "nothing
    // found" is not mistaken for "never answered".
    std::optional<std::optional<std::string>> answer;
    favicons().get(domain, [&](std::optional<std::string> url) { answer = std::move(url); });
    loop.drain();
    EXPECT_TRUE(answer) << "never answered";
    return answer.value_or("<no answer>");
  }

  void write(const std::string& name, const std::string& bytes, std::optional<double> mtime = {}) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(makePrivateDirs(folder));
    ASSERT_TRUE(writeFileDurably(folder / name, bytes));
    if (mtime) {
      using namespace std::chrono;
      fs::last_write_time(folder / name, file_clock::from_sys(
                                             sys_seconds(seconds(static_cast<long long>(*mtime)))));
    }
  }

  std::optional<std::string> file(const std::string& name) { return readFile(folder / name); }

  TempDir tmp;
  fs::path folder;
  ManualLoop loop;
  std::map<std::string, std::string> web;
  std::vector<std::string> fetched;
  std::function<void(const std::string&)> onFetch;
  // Declared last and so destroyed first, while the containers its fetcher writes to still exist.
  std::unique_ptr<Favicons> favicons_;
};

// In seconds; seven of these equal IconCache::kMarkerLife, 604800.
constexpr double kDay = 86400;

TEST_F(FaviconsTest, ACachedIconIsServedWithoutARequestHoweverOld) {
  write("example.com.icon", kPng, loop.now() - 3650 * kDay);
  EXPECT_EQ(get("Example.COM"), kPngUrl);
  EXPECT_TRUE(fetched.empty());
}

TEST_F(FaviconsTest, ACacheFileThatIsNoImageIsIgnored) {
  write("example.com.icon", "<svg/>");
  web["https://example.com/favicon.ico"] = kPng;
  EXPECT_EQ(get("example.com"), kPngUrl);
  // The home page is not asked for, since findIcon() stops at the first address that yields an
  // image.
  EXPECT_EQ(fetched, std::vector<std::string>{"https://example.com/favicon.ico"});
  EXPECT_EQ(file("example.com.icon"), kPng);
}

TEST_F(FaviconsTest, ANothingFoundMarkerHoldsForAWeek) {
  EXPECT_EQ(get("example.com"), std::nullopt);
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"https://example.com/favicon.ico", "https://example.com/"}));
  EXPECT_EQ(file("example.com.none"), "") << "an empty marker";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  fetched.clear();
  // The marker is now 604799 seconds old and still holds. One second more makes 604800, which the
  // strict comparison in marked() no longer accepts.
  loop.advance(7 * kDay - 1);
  EXPECT_EQ(get("example.com"), std::nullopt);
  EXPECT_TRUE(fetched.empty());
  loop.advance(1);
  EXPECT_EQ(get("example.com"), std::nullopt);
  EXPECT_EQ(fetched.size(), 2u) << "a week on, the site is tried again";
}

TEST_F(FaviconsTest, AMarkerIsJudgedByItsModificationTime) {
  const std::pair<double, bool> cases[] = {
      {-6 * kDay, true},   // fresh
      {-8 * kDay, false},  // stale
      {+1 * kDay, true},   // dated in the future
  };
  for (const auto& [age, fresh] : cases) {
    // Each round replaces the marker, including one renewed by the stale case before it. A date
    // one day ahead gives an age of -86400, which is below the limit and so counts as fresh.
    write("example.com.none", "", loop.now() + age);
    fetched.clear();
    get("example.com");
    EXPECT_EQ(fetched.empty(), fresh) << age / kDay << " days";
  }
}

TEST_F(FaviconsTest, TheServiceIsAskedLastAndItsIconKept) {
  std::vector<std::string> asked;
  std::optional<std::string> answer = kGif;
  favicons().viaHub = [&](const std::string& domain, Favicons::Answer bytes) {
    asked.push_back(domain);
    EXPECT_EQ(fetched.size(), 2u) << "after the site";
    // Passes on whatever `answer` holds at the time, so the rounds below can change the service's
    // reply without a new callback.
    bytes(answer);
  };
  EXPECT_EQ(get("example.com"), dataUrl("image/gif", kGif));
  EXPECT_EQ(asked, std::vector<std::string>{"example.com"});
  EXPECT_EQ(file("example.com.icon"), kGif);
  EXPECT_FALSE(file("example.com.none"));

  // Bytes that are no image and no bytes at all must both end in a marker. Another domain is used
  // because example.com now has a cached icon.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>("<html>"), std::optional<std::string>()}) {
    answer = none;
    fetched.clear();
    EXPECT_EQ(get("example.org"), std::nullopt);
    EXPECT_EQ(file("example.org.none"), "");
    // A marker left here would settle the next round before the service was asked.
    ASSERT_TRUE(fs::remove(folder / "example.org.none"));
  }
}

TEST_F(FaviconsTest, AnInvalidDomainIsAnsweredAtOnceTouchingNothing) {
  for (const char* domain : {"localhost", "192.168.1.1", "example.com:8080", "", "пример.рф"}) {
    // Filled without draining the loop, which is what proves that the answer came from inside
    // get().
    std::optional<std::optional<std::string>> answer;
    favicons().get(domain, [&](std::optional<std::string> url) { answer = url; });
    ASSERT_TRUE(answer) << domain << ": answered before get() returns";
    EXPECT_EQ(*answer, std::nullopt) << domain;
  }
  loop.drain();
  EXPECT_TRUE(fetched.empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FaviconsTest, TwoRequestsForOneDomainShareOneLookup) {
  // Only the service has the icon, so the first lookup writes nothing a second could read.
  int asked = 0;
  favicons().viaHub = [&](const std::string&, Favicons::Answer bytes) {
    ++asked;
    bytes(kPng);
  };
  std::vector<std::optional<std::string>> answers;
  // Both requests are made before the loop is drained, and the spellings differ only in case, so
  // they name the same domain.
  for (const char* domain : {"example.com", "EXAMPLE.com"}) {
    favicons().get(domain, [&](std::optional<std::string> url) { answers.push_back(url); });
  }
  loop.drain();
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{kPngUrl, kPngUrl}));
  EXPECT_EQ(fetched.size(), 2u);
  EXPECT_EQ(asked, 1);
}

TEST_F(FaviconsTest, OnlyAFewSitesAreLookedUpAtOnceInTheOrderAsked) {
  std::vector<std::string> domains, started;
  std::size_t answered = 0, mostAtOnce = 0;
  onFetch = [&](const std::string& url) {
    // With an empty web each site's home page is fetched too; skipping it counts a site once.
    if (!url.ends_with("/favicon.ico")) return;
    started.push_back(url.substr(8, url.size() - 8 - 12));
    mostAtOnce = std::max(mostAtOnce, started.size() - answered);
  };
  for (int i = 0; i < 10; ++i) {
    domains.push_back("site" + std::to_string(i) + ".com");
    favicons().get(domains.back(), [&](std::optional<std::string>) { ++answered; });
  }
  loop.drain();
  EXPECT_EQ(answered, 10u);
  // Equality rather than an upper bound, so running fewer lookups than allowed fails as well.
  EXPECT_EQ(mostAtOnce, Favicons::kLookups);
  EXPECT_EQ(started, domains);
}

TEST_F(FaviconsTest, AnswersPendingWhenDestroyedAreDropped) {
  bool answered = false;
  favicons().viaHub = [](const std::string&, Favicons::Answer) {};
  favicons().get("example.com", [&](std::optional<std::string>) { answered = true; });
  // Destroyed while the request is still unanswered; draining afterwards shows that nothing left
  // on the loop calls back.
  favicons_.reset();
  loop.drain();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(fs::exists(folder / "example.com.none"));
}

}  // namespace
}  // namespace tainik::icons

namespace tainik::icons {
namespace {

TEST_F(FaviconsTest, ClearRemovesTheCacheAndLookupsUnderWayLeaveNothingBehind) {
  write("old.example.icon", kPng);
  write("gone.example.none", "");
  ASSERT_TRUE(favicons().clear());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(favicons().clear()) << "nothing to remove is no failure";

  // A site lookup on its worker when the cache is cleared: it stores what it found, then the
  // loop takes it away again.
  web["https://site.example/favicon.ico"] = kPng;
  std::optional<std::optional<std::string>> siteAnswer;
  favicons().get("site.example", [&](auto url) { siteAnswer = std::move(url); });
  ASSERT_TRUE(favicons().clear());
  loop.drain();
  ASSERT_TRUE(siteAnswer);
  // The icon was there to be found, yet a request overtaken by clear() is answered with nothing.
  EXPECT_EQ(*siteAnswer, std::nullopt);
  EXPECT_FALSE(fs::exists(folder)) << "the lookup made the folder and stored the icon";

  // The service answering after the clear.
  Favicons::Answer hubAnswer;
  // Keeps the callback so that it can be called by hand after the cache has been cleared.
  favicons().viaHub = [&](const std::string&, Favicons::Answer bytes) { hubAnswer = bytes; };
  std::optional<std::optional<std::string>> answer;
  favicons().get("hub.example", [&](auto url) { answer = std::move(url); });
  loop.drain();
  ASSERT_TRUE(hubAnswer);
  ASSERT_TRUE(favicons().clear());
  hubAnswer(kPng);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_FALSE(fs::exists(folder / "hub.example.icon"));

  // Later lookups fill the cache anew.
  EXPECT_EQ(get("site.example"), kPngUrl);
  // Had the cleared lookup left a "none" marker, this request would have found nothing.
  EXPECT_EQ(file("site.example.icon"), kPng);
}

TEST_F(FaviconsTest, AFolderThatCannotBeRemovedIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
  write("kept.example.icon", kPng);
  // Deleting a file needs write permission on its folder, so taking that away makes the removal
  // fail.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(favicons().clear());
  // The check above is an EXPECT, so this runs even when it fails and the folder does not stay
  // locked.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(file("kept.example.icon"), kPng);
}

}  // namespace
}  // namespace tainik::icons
