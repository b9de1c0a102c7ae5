/*
 * Runs WebFetcher against servers on this machine and checks both what a fetch returns and which
 * servers it reached. The fixture starts two HTTPS servers and a plain-HTTP one, and options()
 * maps test names to their ports, so requests go through the real transfer code in net::perform().
 * Each server counts its requests before routing them, which lets a test tell a fetch refused
 * before any request from one refused because of the answer. Routes are registered before a server
 * starts, and the counters outlive the server threads that write to them.
 */
#include "icons/web_fetch.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/temp_dir.hpp"
#include "service/testing/test_server.hpp"

namespace tainik::icons {
namespace {

constexpr std::size_t kLimit = 1000;

// Counts the requests that reach a server, before it answers them, so that a count read after a
// fetch has returned is complete.
void countRequests(httplib::Server& server, std::atomic<int>& count) {
  // Unhandled lets normal routing go on, so the route still answers. The handler keeps a
  // reference, so `count` must outlive the server.
  server.set_pre_routing_handler([&count](const httplib::Request&, httplib::Response&) {
    ++count;
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// A plain-HTTP server on 127.0.0.1, so that a fetch that wrongly left https would reach it.
class PlainServer {
 public:
  PlainServer() {
    countRequests(server_, requests);
    server_.Get("/icon", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ICON", "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), so it needs a thread of its own. Waiting for
    // is_running() means the destructor's stop() meets a server that is already listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PlainServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::atomic<int> requests = 0;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so every counter starts at zero.
class WebFetchTest : public ::testing::Test {
 protected:
  WebFetchTest()
      : certificate(tmp.path(), {"icons.test", "other.test"}),
        site(certificate),
        other(certificate) {
    auto& s = site.server();
    countRequests(s, siteRequests);
    s.Get("/icon", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ICON", "image/png");
    });
    // This answer and the next carry a normal image body, so only the status can be the reason to
    // refuse them.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("ICON", "image/png");
    });
    s.Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("ICON", "image/png");
    });
    s.Get("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "image/png");
    });
    // set_content() announces the length, so libcurl can refuse a large body from the header. The
    // chunked route below announces none, which leaves the counting to onBody().
    s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "image/png");
    });
    s.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      const std::string body(std::stoul(req.get_param_value("n")), 'x');
      res.set_chunked_content_provider("image/png", [body](std::size_t, httplib::DataSink& sink) {
        // Two chunks, so the limit is crossed inside the second one.
        sink.write(body.data(), body.size() / 2);
        // Taking the rest by subtraction keeps odd sizes whole: 1001 bytes go out as 500 and then
        // 501.
        sink.write(body.data() + body.size() / 2, body.size() - body.size() / 2);
        sink.done();
        return true;
      });
    });
    s.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](std::size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'x');
        // Stops when the client hangs up, or at a size no correct client reads this far.
        while (endlessSent < (std::size_t{1} << 30) && sink.write(block.data(), block.size())) {
          endlessSent += block.size();
        }
        return false;
      });
    });
    // The redirect has a body of its own, so a result of exactly "ICON" also shows that nothing of
    // the intermediate answer was kept.
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://icons.test/icon", 302);
      res.set_content("not the icon", "text/plain");
    });
    s.Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://icons.test/icon", 301);
    });
    s.Get("/away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://other.test/icon", 302);
    });
    site.start();

    countRequests(other.server(), otherRequests);
    other.server().Get("/icon", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("OTHER", "image/png");
    });
    other.start();
  }

  // The sites are local servers: loopback is allowed here explicitly.
  WebFetchOptions options() const {
    WebFetchOptions o;
    o.allowAddress = anyAddress;
    o.caFile = certificate.cert.string();
    o.connectTo = {"icons.test:443:127.0.0.1:" + std::to_string(site.port()),
                   "other.test:443:127.0.0.1:" + std::to_string(other.port()),
                   "icons.test:80:127.0.0.1:" + std::to_string(plain.port())};
    return o;
  }

  std::optional<std::string> fetch(const std::string& url, std::size_t limit = kLimit) const {
    return WebFetcher(options())(url, limit);
  }

  // Before the servers, whose threads use them until they stop.
  std::atomic<int> siteRequests = 0;
  std::atomic<int> otherRequests = 0;
  std::atomic<std::size_t> endlessSent = 0;
  // Members are built in this order: the certificate needs the folder, and both HTTPS servers need
  // the certificate.
  TempDir tmp;
  TestCertificate certificate;
  TestHttpsServer site;
  TestHttpsServer other;
  PlainServer plain;
};

TEST_F(WebFetchTest, OnlyANonEmptyBodyWithStatus200Counts) {
  EXPECT_EQ(fetch("https://icons.test/icon"), "ICON");
  for (const char* path : {"/missing", "/created", "/nothing", "/empty"}) {
    EXPECT_EQ(fetch(std::string("https://icons.test") + path), std::nullopt) << path;
  }
  // One accepted and four refused fetches all arrived, so the refusals come from the answers and
  // not from failed connections.
  EXPECT_EQ(siteRequests, 5);
}

TEST_F(WebFetchTest, ABodyOverTheLimitIsRefusedNotCut) {
  for (const char* path : {"/sized", "/chunked"}) {
    const std::string url = std::string("https://icons.test") + path + "?n=";
    EXPECT_EQ(fetch(url + std::to_string(kLimit)), std::string(kLimit, 'x')) << path;
    EXPECT_EQ(fetch(url + std::to_string(kLimit + 1)), std::nullopt) << path;
  }
  EXPECT_EQ(fetch("https://icons.test/sized?n=1", 1), "x");
  EXPECT_EQ(fetch("https://icons.test/sized?n=2", 1), std::nullopt);
}

TEST_F(WebFetchTest, AnEndlessBodyEndsTheTransfer) {
  // With no announced length, onBody() has to end this: it returns 0 once the body would pass 1000
  // bytes, libcurl drops the connection, and the server's sink.write() then fails.
  EXPECT_EQ(fetch("https://icons.test/endless"), std::nullopt);
  // What the server got out before it noticed is socket buffers, not gigabytes.
  EXPECT_LT(endlessSent, std::size_t{64} << 20);
}

TEST_F(WebFetchTest, RedirectsAreFollowedOverHttpsOnly) {
  EXPECT_EQ(fetch("https://icons.test/moved"), "ICON");
  EXPECT_EQ(fetch("https://icons.test/away"), "OTHER");
  EXPECT_EQ(fetch("https://icons.test/to-plain"), std::nullopt);
  // The plain server would have answered with a valid icon, so the count shows that the redirect
  // was refused before any request.
  EXPECT_EQ(plain.requests, 0);
}

TEST_F(WebFetchTest, OnlyHttpsUrlsAreRequested) {
  // Each of these fails in httpsUrl(), through another scheme, a missing scheme or a missing host,
  // so no transfer starts.
  for (const char* url : {"http://icons.test/icon", "HTTP://icons.test/icon", "ftp://icons.test/i",
                          "icons.test/icon", "//icons.test/icon", "", "https://"}) {
    EXPECT_EQ(fetch(url), std::nullopt) << url;
  }
  EXPECT_EQ(plain.requests, 0);
  EXPECT_EQ(siteRequests, 0);
  EXPECT_EQ(fetch("HTTPS://icons.test/icon"), "ICON") << "the scheme's letter case is no matter";
}

TEST_F(WebFetchTest, ByDefaultNoSiteOnTheMachineOrItsNetworkIsReached) {
  // Names that resolve to this machine, as an imported item's URL may name: refused before a
  // connection, directly and after a redirect from a site that may be reached.
  WebFetchOptions guarded = options();
  // Puts the default check back while keeping the name mapping and the CA file, so the address is
  // what gets refused.
  guarded.allowAddress = WebFetchOptions().allowAddress;
  for (const char* url : {"https://icons.test/icon", "https://localhost/icon",
                          "https://127.0.0.1/icon", "https://[::1]/icon"}) {
    EXPECT_EQ(WebFetcher(guarded)(url, kLimit), std::nullopt) << url;
  }
  EXPECT_EQ(siteRequests, 0);
  WebFetchOptions publicSite = options();
  const int port = site.port();
  // Lets the first server's port through and leaves other addresses to the default check, which
  // refuses the loopback address the redirect leads to. The family is tested first because the
  // cast to sockaddr_in holds only for AF_INET.
  publicSite.allowAddress = [port](const sockaddr& address) {
    return (address.sa_family == AF_INET &&
            ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == port) ||
           WebFetchOptions().allowAddress(address);
  };
  EXPECT_EQ(WebFetcher(publicSite)("https://icons.test/away", kLimit), std::nullopt);
  EXPECT_EQ(siteRequests, 1);
  EXPECT_EQ(otherRequests, 0);
}

TEST_F(WebFetchTest, TheAddressCheckGuardsEveryConnection) {
  WebFetchOptions refuseAll = options();
  refuseAll.allowAddress = [](const sockaddr&) { return false; };
  EXPECT_EQ(WebFetcher(refuseAll)("https://icons.test/icon", kLimit), std::nullopt);
  EXPECT_EQ(siteRequests, 0);

  // Only the first server's port may be reached: its redirect to the second one is refused.
  WebFetchOptions siteOnly = options();
  const int port = site.port();
  siteOnly.allowAddress = [port](const sockaddr& address) {
    return address.sa_family == AF_INET &&
           ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == port;
  };
  EXPECT_EQ(WebFetcher(siteOnly)("https://icons.test/icon", kLimit), "ICON");
  EXPECT_EQ(WebFetcher(siteOnly)("https://icons.test/away", kLimit), std::nullopt);
  // One request for /icon and one for /away: the redirect itself was answered, and only the
  // connection after it was refused.
  EXPECT_EQ(siteRequests, 2);
  EXPECT_EQ(otherRequests, 0);
}

TEST_F(WebFetchTest, TheCertificateMustBeTrustedForTheName) {
  WebFetchOptions untrusted = options();
  // Without a CA file the system trust store applies, and the test certificate is not in it.
  untrusted.caFile.clear();
  EXPECT_EQ(WebFetcher(untrusted)("https://icons.test/icon", kLimit), std::nullopt);
  WebFetchOptions wrongName = options();
  // The certificate is trusted here but names only icons.test and other.test, so the host check
  // alone makes this fetch fail.
  wrongName.connectTo = {"wrong.test:443:127.0.0.1:" + std::to_string(site.port())};
  EXPECT_EQ(WebFetcher(wrongName)("https://wrong.test/icon", kLimit), std::nullopt);
}

}  // namespace
}  // namespace tainik::icons
