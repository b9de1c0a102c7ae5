/*
 * Exercises the icon service at two levels. The first fixture pairs a real SQLite store with a
 * hand-driven clock and an in-memory web, so expiry, fetch limits and sharing are checked without
 * network or waiting; one of its tests adds the HTTP route. The second runs the real fetcher
 * against two local HTTPS servers and counts the requests that reach them, which shows whether a
 * connection was refused or merely answered badly.
 */
#include "hub/icon_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/temp_dir.hpp"
#include "hub/hub_error.hpp"
#include "hub/routes.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"
#include "hub/testing/hub_test_support.hpp"
#include "icons/address_guard.hpp"
#include "service/testing/test_server.hpp"

namespace tainik {
namespace {

using testkit::ManualClock;
using testkit::statusOf;

constexpr double kDay = 24 * 3600;
// Only the leading signature makes this pass as image/png; the rest need not be a real picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";

// A made-up web: the bytes of each URL that answers, and every URL asked for.
class FakeWeb {
 public:
  // The answer is picked and the hook copied under the lock, but the hook runs outside it, so a
  // hook that blocks one lookup leaves other fetches and fetched() free. Tests write pages and
  // onFetch without the lock, hence only while no lookup is running.
  std::optional<std::string> operator()(const std::string& url, std::size_t) {
    std::function<void()> hook;
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      fetched_.push_back(url);
      if (auto it = pages.find(url); it != pages.end()) answer = it->second;
      hook = onFetch;
    }
    if (hook) hook();
    return answer;
  }
  // Empties the list as well, so each call reports only the URLs asked for since the previous one.
  std::vector<std::string> fetched() {
    std::lock_guard lock(mutex_);
    return std::exchange(fetched_, {});
  }

  std::map<std::string, std::string> pages;
  std::function<void()> onFetch;

 private:
  std::mutex mutex_;
  std::vector<std::string> fetched_;
};

class IconServiceTest : public ::testing::Test {
 protected:
  IconServiceTest() : store_(dir_ / "hub.db") {}

  // Every service made here shares the store, clock and web, but has its own slot count and table
  // of running lookups. Making a second one therefore acts as a restart of the hub.
  std::unique_ptr<IconService> make(IconLimits limits = {}) {
    return std::make_unique<IconService>(
        store_, clock_,
        [this](const std::string& url, std::size_t limit) { return web_(url, limit); }, limits);
  }

  // Must stay ahead of store_: the database file lies in this directory, which has to exist before
  // the store opens and outlast it.
  TempDir dir_;
  ManualClock clock_;
  SqliteStore store_;
  FakeWeb web_;
};

TEST_F(IconServiceTest, AFoundIconIsServedFromTheStoreUntilItExpires) {
  web_.pages["https://example.com/favicon.ico"] = kPng;
  auto icons = make();
  const Icon icon = icons->icon("Example.COM");
  EXPECT_EQ(icon.bytes, kPng);
  EXPECT_EQ(icon.type, "image/png");
  EXPECT_EQ(web_.fetched(), std::vector<std::string>{"https://example.com/favicon.ico"});

  // Kept in the database: a restarted hub does not ask again.
  clock_.advance(30 * kDay - 1);
  EXPECT_EQ(make()->icon("example.com").bytes, kPng);
  EXPECT_TRUE(web_.fetched().empty());

  // Now exactly 30 days have passed, the first moment at which the entry no longer counts.
  clock_.advance(1);
  web_.pages.clear();
  EXPECT_EQ(statusOf([&] { icons->icon("example.com"); }), 404);
  EXPECT_EQ(web_.fetched().size(), 2u) << "the favicon and the home page, asked again";
}

TEST_F(IconServiceTest, ASiteWithoutAnIconIsAskedAgainAfterADay) {
  auto icons = make();
  EXPECT_EQ(statusOf([&] { icons->icon("example.org"); }), 404);
  EXPECT_EQ(web_.fetched(),
            (std::vector<std::string>{"https://example.org/favicon.ico", "https://example.org/"}));
  clock_.advance(kDay - 1);
  // This 404 comes from the remembered miss, as the empty fetch list below confirms.
  EXPECT_EQ(statusOf([&] { icons->icon("example.org"); }), 404);
  EXPECT_TRUE(web_.fetched().empty());

  clock_.advance(1);
  // The favicon is still missing, so the icon is found through the home page, whose relative link
  // must be resolved against the site.
  web_.pages["https://example.org/"] = R"(<link rel="icon" href="/i.png">)";
  web_.pages["https://example.org/i.png"] = kPng;
  EXPECT_EQ(icons->icon("example.org").bytes, kPng);
}

TEST_F(IconServiceTest, OnlyPlainDomainNamesAreLookedUp) {
  auto icons = make();
  for (const char* domain : {"", "localhost", "192.168.1.1", "example.com:443", "example.com.",
                             "a/b.com", "example.com/x", "https://example.com", "пример.рф"}) {
    EXPECT_EQ(statusOf([&] { icons->icon(domain); }), 404) << domain;
  }
  // The names were turned down before any fetch, not after a failed one.
  EXPECT_TRUE(web_.fetched().empty());
}

TEST_F(IconServiceTest, ALookupStopsAfterSoManyRequestsOrSeconds) {
  std::string page;
  for (int i = 0; i < 20; ++i) page += "<link rel='icon' href='/" + std::to_string(i) + ".png'>";
  web_.pages["https://many.com/"] = page;
  web_.pages["https://slow.com/"] = page;
  IconLimits limits;
  limits.fetches = 5;
  limits.lookupSeconds = 15;
  auto icons = make(limits);
  EXPECT_EQ(statusOf([&] { icons->icon("many.com"); }), 404);
  // The favicon, the home page and three of the twenty links use up the five requests.
  EXPECT_EQ(web_.fetched().size(), 5u);

  // Each fetch now takes six seconds on the clock: they start at 0, 6 and 12, and the next would
  // start at 18, past the limit of 15.
  web_.onFetch = [&] { clock_.advance(6); };
  EXPECT_EQ(statusOf([&] { icons->icon("slow.com"); }), 404);
  EXPECT_EQ(web_.fetched().size(), 3u) << "none starts 15 seconds after the first";
}

TEST_F(IconServiceTest, LookupsAreBoundedAndOneDomainIsLookedUpOnce) {
  web_.pages["https://slow.com/favicon.ico"] = kPng;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  web_.onFetch = [&] {
    // Only the first fetch blocks. Later ones pass straight through, which also keeps entered from
    // being set twice, since that would throw.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  };
  IconLimits limits;
  limits.lookups = 2;
  auto icons = make(limits);

  auto a = std::async(std::launch::async, [&] { return icons->icon("slow.com").bytes; });
  // Once the first fetch has begun, the domain is sure to be in the table, so the second request
  // can only join it.
  entered.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return icons->icon("slow.com").bytes; });
  // (A second request that looked up on its own would soon be done instead.)
  while (icons->lookupsUnderWay() < 2 &&
         b.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  // Both slots are taken, the second by a request waiting for the first one's answer.
  EXPECT_EQ(statusOf([&] { icons->icon("other.com"); }), 503);
  // The limit is checked before the table, so even a request that could share the running lookup
  // is refused when the slots are full.
  EXPECT_EQ(statusOf([&] { icons->icon("slow.com"); }), 503);
  // Has to be reached whatever the checks above find, hence EXPECT and not ASSERT: leaving early
  // would hang in the destructors of the async futures, which wait for their tasks.
  release.set_value();
  EXPECT_EQ(a.get(), kPng);
  EXPECT_EQ(b.get(), kPng);
  std::size_t slowFetches = 0;
  for (const auto& url : web_.fetched()) slowFetches += url.starts_with("https://slow.com/");
  EXPECT_EQ(slowFetches, 1u);
  // Both get() calls returned only after their icon() calls had ended and given back their slots.
  // A 404 rather than 503 shows that this lookup was let in.
  EXPECT_EQ(statusOf([&] { icons->icon("afterwards.com"); }), 404) << "the slots are free again";
}

// The route on a plain local server: only a signed-in device gets an icon.
TEST_F(IconServiceTest, TheRouteWantsASignedInDevice) {
  web_.pages["https://example.com/favicon.ico"] = kPng;
  ServiceLimits serviceLimits;
  serviceLimits.keyIterations = 1000;
  Service service(store_, clock_, serviceLimits);
  auto icons = make();
  const auto account =
      service.registerAccount(compact(json::object{{"login", "anna"},
                                                   {"password", std::string(64, 'a')},
                                                   {"invite", service.createInvite()}}),
                              "127.0.0.1");
  const std::string token(account.at("token").as_string());

  httplib::Server server;
  installRoutes(server, service, *icons);
  // Binding before the thread starts makes the port known here and lets the system pick a free
  // one.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  httplib::Client client("127.0.0.1", port);

  const auto anonymous = client.Get("/v1/icon/example.com");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  const auto stranger = client.Get("/v1/icon/example.com", {{"Authorization", "Bearer nope"}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 401);
  // Both requests were rejected before the icon service fetched anything, though the site has an
  // icon to give.
  EXPECT_TRUE(web_.fetched().empty());

  const httplib::Headers signedIn{{"Authorization", "Bearer " + token}};
  const auto found = client.Get("/v1/icon/example.com", signedIn);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->body, kPng);
  EXPECT_EQ(found->get_header_value("Content-Type"), "image/png");
  const auto refused = client.Get("/v1/icon/localhost", signedIn);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_NE(refused->body.find("\"error\""), std::string::npos);

  // Makes listen_after_bind() return; without it the join would wait forever.
  server.stop();
  thread.join();
}

// The fetcher the hub runs with, against a web site on this machine that a test name leads to.
class IconGuardTest : public ::testing::Test {
 protected:
  IconGuardTest()
      : certificate_(dir_.path(), {"guarded.test", "open.test", "redirect.test"}),
        store_(dir_ / "hub.db"),
        site_(certificate_),
        inner_(certificate_) {
    countRequests(site_.server(), siteRequests_);
    // One server plays all three sites and tells them apart by the Host header. Only redirect.test
    // is sent on, to the second server.
    site_.server().Get("/favicon.ico", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Host").starts_with("redirect.test")) {
        res.set_redirect(inner_.url() + "/favicon.ico", 302);
      } else {
        res.set_content(kPng, "image/x-icon");
      }
    });
    site_.start();
    countRequests(inner_.server(), innerRequests_);
    inner_.server().Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPng, "image/x-icon");
    });
    inner_.start();
  }

  // Counts each request before routing, so those for paths without a handler are included.
  // Returning Unhandled lets the normal routing go on.
  static void countRequests(httplib::Server& server, std::atomic<int>& count) {
    server.set_pre_routing_handler([&count](const httplib::Request&, httplib::Response&) {
      ++count;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  icons::WebFetchOptions options() const {
    icons::WebFetchOptions o;
    o.caFile = certificate_.cert.string();
    for (const char* name : {"guarded.test", "open.test", "redirect.test"}) {
      // Leads port 443 of each name to the local site's port, so the service can ask for its usual
      // https URLs while the certificate still matches the name.
      o.connectTo.push_back(std::string(name) + ":443:127.0.0.1:" + std::to_string(site_.port()));
    }
    return o;
  }

  // Gives 200 when an icon is returned. The store outlives each service made here, so a domain
  // asked twice in one test would be answered from the cache.
  int lookUp(const std::string& domain, icons::Fetch fetch) {
    IconService icons(store_, clock_, std::move(fetch));
    return statusOf([&] { icons.icon(domain); });
  }

  // The server threads update the counters through references, so these are atomic and declared
  // before the servers, to be destroyed after them.
  std::atomic<int> siteRequests_ = 0;
  std::atomic<int> innerRequests_ = 0;
  TempDir dir_;
  TestCertificate certificate_;
  ManualClock clock_;
  SqliteStore store_;
  TestHttpsServer site_;
  TestHttpsServer inner_;
};

TEST_F(IconGuardTest, TheHubReachesNoAddressOfItsOwnNetwork) {
  EXPECT_EQ(lookUp("guarded.test", siteFetcher(false, options())), 404);
  EXPECT_EQ(siteRequests_, 0);
  // The same site with the check lifted does deliver its icon, so the 404 above was due to the
  // address alone. A different name is needed because the miss for the first is already
  // remembered.
  EXPECT_EQ(lookUp("open.test", siteFetcher(true, options())), 200);
  EXPECT_EQ(siteRequests_, 1);
}

TEST_F(IconGuardTest, ARedirectIntoTheNetworkIsRefusedToo) {
  // The site itself stands in for a public one; where it redirects, the hub's own check judges.
  icons::WebFetchOptions o = options();
  const int sitePort = site_.port();
  // Both servers listen on this machine and differ by port. The site's port is let through, while
  // the redirect target falls to isGlobalAddress, which turns down a loopback address.
  o.allowAddress = [sitePort](const sockaddr& address) {
    return (address.sa_family == AF_INET &&
            ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == sitePort) ||
           isGlobalAddress(address);
  };
  // Built directly, since siteFetcher would replace the check set above.
  EXPECT_EQ(lookUp("redirect.test", icons::WebFetcher(o)), 404);
  EXPECT_EQ(siteRequests_, 2) << "the favicon, redirected, and the home page";
  EXPECT_EQ(innerRequests_, 0);
}

}  // namespace
}  // namespace tainik
