/*
 * Checks which saved logins a page is offered, and in what order, by feeding plain address strings
 * through `loginSite` and `pageSite` into the matching rules. The pair table puts the same
 * question to `offeredOn` and to a small `SiteIndex`, so the direct rule and the lookup cannot
 * drift apart on those rows. The other tests cover order, moved and removed entries, site names
 * and refused addresses.
 */
#include "browser/site.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

// The addresses are raw text, so each row tests the parsing along with the matching.
struct Case {
  const char* login;
  const char* page;
  bool offered;
};

// Which saved addresses a page is offered: the host and its registrable domain by the public
// suffix list, the scheme and port respected, and nothing of any other domain.
TEST(SiteTest, OffersOnlyLoginsOfThePagesSite) {
  const Case cases[] = {
      {"https://example.com", "https://example.com/login", true},
      {"example.com", "https://example.com/", true},  // no scheme reads as https
      {"example.com", "http://example.com/", false},
      {"https://example.com", "http://example.com/", false},  // never downgraded
      {"http://example.com", "https://example.com/", true},   // upgraded
      {"https://EXAMPLE.com.", "https://example.com/", true},
      {"https://example.com", "https://www.example.com/", true},  // same registrable domain
      {"https://accounts.example.com", "https://www.example.com/", true},
      {"https://example.com", "https://example.com.evil.net/", false},  // look-alikes
      {"https://example.com", "https://examp1e.com/", false},
      {"https://example.com", "https://evilexample.com/", false},
      {"https://example.com", "https://example.com@evil.net/", false},
      {"https://example.co.uk", "https://www.example.co.uk/", true},
      {"https://other.co.uk", "https://example.co.uk/", false},  // co.uk is a public suffix
      {"https://alice.github.io", "https://alice.github.io/x", true},
      {"https://alice.github.io", "https://bob.github.io/", false},  // github.io is one too
      {"https://github.io", "https://bob.github.io/", false},
      {"https://example.com", "https://example.com:8443/", false},  // ports
      {"https://example.com:8443", "https://example.com:8443/", true},
      {"https://example.com:443", "https://example.com/", true},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://192.168.1.10", "https://192.168.1.10/admin", true},  // addresses: exactly
      {"https://192.168.1.10", "https://192.168.1.11/", false},
      {"https://10.0.0.1", "https://1.0.0.1/", false},
      {"https://[::1]:8080", "https://[::1]:8080/", true},
      {"https://[::1]", "https://[::2]/", false},
      {"http://localhost:3000", "http://localhost:3000/", true},
      {"http://localhost", "http://intranet/", false},
      {"https://пример.рф", "https://xn--e1afmkfd.xn--p1ai/", true},  // IDN
      {"https://пример.рф", "https://xn--e1afmkfd.xn--p1ai.evil.net/", false},
      {"https://раураl.com", "https://paypal.com/", false},  // Cyrillic look-alike
      {"ftp://example.com", "https://example.com/", false},
      {"https://example.com", "javascript:alert(1)", false},
      {"https://example.com", "file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    const auto login = loginSite(c.login);
    const auto page = pageSite(c.page);
    // An address that was refused counts as not offered, which is what the ftp, javascript and
    // file rows expect. Testing both optionals first keeps an empty one from being dereferenced.
    const bool offered = login && page && offeredOn(*login, *page);
    EXPECT_EQ(offered, c.offered) << c.login << " on " << c.page;
    if (!login || !page) continue;
    // The index gives the same answer without looking at other logins.
    SiteIndex index;
    index.put("other", loginSite("https://unrelated.org"));
    index.put("it", login);
    const auto found = index.match(*page);
    EXPECT_EQ(std::find(found.begin(), found.end(), "it") != found.end(), c.offered)
        << c.login << " on " << c.page;
  }
}

// All three logins share the domain example.com, but just `same` has the page's host. It is filed
// last, so insertion order alone would not put it first.
TEST(SiteTest, SameHostComesFirst) {
  SiteIndex index;
  index.put("parent", loginSite("https://example.com"));
  index.put("sibling", loginSite("https://mail.example.com"));
  index.put("same", loginSite("https://www.example.com/login"));
  const auto found = index.match(*pageSite("https://www.example.com/"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], "same");
  // A login moved to another site, or gone, is found only where it now is.
  index.put("same", loginSite("https://other.org"));
  index.put("sibling", std::nullopt);
  // Filing `same` again must also clear its old host and domain entries, or it would still show up
  // here beside `parent`.
  EXPECT_EQ(index.match(*pageSite("https://www.example.com/")),
            std::vector<std::string_view>{"parent"});
  EXPECT_EQ(index.match(*pageSite("https://other.org/")), std::vector<std::string_view>{"same"});
  EXPECT_EQ(index.size(), 2u);
}

// Port 443 is left out of the name as the https default, while 8080 is kept for http. Among the
// refused ports, 99999 is above the 16-bit limit of 65535, and 0 is the value that stands for no
// port written.
TEST(SiteTest, NamesASiteByHostAndUnusualPort) {
  EXPECT_EQ(pageSite("https://Www.Example.com:443/a?b#c")->name(), "www.example.com");
  EXPECT_EQ(pageSite("http://example.com:8080/")->name(), "example.com:8080");
  EXPECT_EQ(pageSite("https://www.example.co.uk/")->domain, "example.co.uk");
  EXPECT_EQ(pageSite("https://192.168.0.1/")->domain, "");
  for (const char* bad : {"https://", "https://exa mple.com", "https://a..b/", "https://x:99999/",
                          "https://x:0/", "example.com"}) {
    EXPECT_FALSE(pageSite(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tainik
