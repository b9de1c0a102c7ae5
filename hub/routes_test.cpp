#include "hub/routes.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "base/temp_dir.hpp"
#include "hub/icon_service.hpp"
#include "hub/service.hpp"
#include "hub/sqlite_store.hpp"
#include "hub/testing/hub_test_support.hpp"

namespace tainik {
namespace {

// Failed sign-ins are counted against the client's address: behind a trusted proxy the one it
// names, otherwise the TCP peer's whatever the request claims.
TEST(RoutesTest, FailedSignInsCountAgainstTheAddressATrustedProxyNames) {
  struct Case {
    const char* name;
    const char* trusted;  // empty: none
    int firstRefused;     // of six attempts claiming two addresses in turn; 0 when none is
  };
  const Case cases[] = {
      {"no trusted proxy: the header is ignored, all come from 127.0.0.1", "", 4},
      {"peer not in the trusted range: ignored too", "10.0.0.0/8", 4},
      {"trusted peer: each claimed address has its own count", "127.0.0.0/8", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SqliteStore store(dir / "hub.db");
    testkit::ManualClock clock;
    ServiceLimits limits;
    limits.keyIterations = 1000;
    limits.failuresPerAddress = 3;
    limits.wait = [](double) {};
    Service service(store, clock, limits);
    IconService icons(store, clock,
                      [](const std::string&, std::size_t) { return std::optional<std::string>(); });
    RouteOptions options;
    if (*c.trusted) options.trustedProxies.push_back(*AddressRange::parse(c.trusted));
    httplib::Server server;
    installRoutes(server, service, icons, options);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    httplib::Client client("127.0.0.1", port);

    int refusedAt = 0;
    for (int i = 1; i <= 6 && refusedAt == 0; ++i) {
      const std::string claimed = i % 2 == 0 ? "203.0.113.1" : "203.0.113.2";
      const auto res = client.Post(
          "/v1/auth/login", {{"X-Forwarded-For", claimed}},
          R"({"login":"nobody","password":")" + std::string(64, 'a') + "\"}", "application/json");
      ASSERT_TRUE(res);
      if (res->status == 429) refusedAt = i;
    }
    // Three failures are allowed per address: six fit in two addresses' counts, not in one.
    EXPECT_EQ(refusedAt, c.firstRefused);
    server.stop();
    thread.join();
  }
}

}  // namespace
}  // namespace tainik
