// tainik-browser-host as a browser starts it, relaying to a real tainik-bridge: the extension is
// played by a client of our own.
#include <gtest/gtest.h>

#include "base/temp_dir.hpp"
#include "browser/testing/browser_client.hpp"
#include "tests/bridge_process.hpp"
#include "tests/host_process.hpp"

namespace tainik {
namespace {

// Gives each test a temporary directory that stands for the user's home. The bridge and the hosts
// are started with the same environment(), so they work on the same directories and can find each
// other there.
class BrowserHost : public ::testing::Test {
 protected:
  BrowserHost() { std::filesystem::create_directories(tmp / "runtime"); }

  std::map<std::string, std::string> environment() const {
    // Nothing creates "no-bus", so the processes cannot reach the D-Bus of the machine the tests
    // run on.
    return {{"VAULT_SUPPORT", (tmp / "vault").string()},
            {"HOME", tmp.path().string()},
            {"XDG_CONFIG_HOME", (tmp / "config").string()},
            {"XDG_DATA_HOME", (tmp / "data").string()},
            {"XDG_RUNTIME_DIR", (tmp / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}};
  }
  static json::value ok(const json::object& reply) {
    // A failed expectation does not stop the test here: the caller gets a JSON null and goes on.
    EXPECT_TRUE(reply.contains("ok")) << json::serialize(reply);
    return reply.contains("ok") ? reply.at("ok") : json::value();
  }
  // The first request of the snapshot, once one is there.
  static json::object nextRequest(BridgeProcess& bridge) {
    // Snapshots without a request are skipped. The loop has no limit of its own and relies on
    // nextState() to end a fruitless wait.
    for (;;) {
      const json::object state = bridge.nextState();
      const json::array& requests = state.at("browser").at("requests").as_array();
      if (!requests.empty()) return requests[0].as_object();
    }
  }
  static json::object keyed(HostProcess& host, BrowserTestClient& client) {
    // The key exchange comes before any encrypted request of a session. On failure the answer may
    // be an empty object, on which the caller's at() throws and so fails the test.
    host.send(client.changePublicKeys());
    const auto answer = host.read();
    EXPECT_TRUE(answer && client.keyFrom(*answer)) << (answer ? json::serialize(*answer) : "none");
    return answer.value_or(json::object{});
  }

  TempDir tmp;
};

TEST_F(BrowserHost, AnswersAsALockedVaultWhenNoAppRuns) {
  HostProcess host(environment());
  BrowserTestClient client;
  // The second round shows that the host stays up after refusing the first.
  for (int n = 0; n < 2; ++n) {
    host.send(client.changePublicKeys());
    const auto answer = host.read(10);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at("action"), "change-public-keys");
    EXPECT_EQ(answer->at("errorCode"), "1");
    EXPECT_EQ(client.open(*answer).at("errorCode"), "1");  // the nonce it expects
  }
  EXPECT_EQ(host.finish(), 0);

  // What is not a frame ends it too.
  HostProcess broken(environment());
  // Read as a frame's length, these four bytes announce 4294967295 bytes. The size is passed
  // explicitly because the string is raw bytes, not text.
  broken.send(std::string("\xff\xff\xff\xff", 4));
  // wait() leaves standard input open, so the exit comes from the bad bytes and not from the end
  // of input.
  EXPECT_EQ(broken.wait(), 1);
}

TEST_F(BrowserHost, RelaysTheWholeProtocolToTheRunningApp) {
  BridgeProcess bridge(environment());
  // The app needs an open vault, the browser setting switched on and one matching login before the
  // host has anything to relay.
  ok(bridge.call("vault.create", jsonObject({{"password", "correct horse"}})));
  ok(bridge.call("set", jsonObject({{"key", "browser"}, {"value", true}})));
  ok(bridge.call("item.save", jsonObject({{"item", jsonObject({{"t", "login"},
                                                               {"title", "Пример"},
                                                               {"url", "https://www.example.com"},
                                                               {"user", "alice"},
                                                               {"pass", "s3cret"}})}})));

  HostProcess host(environment());
  BrowserTestClient client;
  EXPECT_EQ(keyed(host, client).at("success"), "true");
  host.send(client.request("get-databasehash", {}));
  const json::object hash = client.open(*host.read());
  EXPECT_EQ(hash.at("hash").as_string().size(), 64u);

  host.send(client.associate());
  // The host's answer depends on the user's decision, which the test gives through the bridge.
  // Reading from the host before browser.answer would just wait.
  const json::object asked = nextRequest(bridge);
  EXPECT_EQ(asked.at("kind"), "associate");
  ok(bridge.call("browser.answer", jsonObject({{"request", asked.at("id")},
                                               {"allow", true},
                                               {"name", "Firefox"},
                                               {"remember", false}})));
  EXPECT_EQ(client.open(*host.read()).at("id"), "Firefox");

  host.send(client.request("get-logins", {{"url", "https://www.example.com/login"}}));
  const json::object access = nextRequest(bridge);
  EXPECT_EQ(access.at("kind"), "access");
  // The request names the host alone, although the page asked with a path and the item was saved
  // without one.
  EXPECT_EQ(access.at("site"), "www.example.com");
  ok(bridge.call("browser.answer",
                 jsonObject({{"request", access.at("id")}, {"allow", true}, {"remember", true}})));
  const json::object logins = client.open(*host.read());
  // ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(logins.at("entries").as_array().size(), 1u) << json::serialize(logins);
  EXPECT_EQ(logins.at("entries").as_array()[0].at("password"), "s3cret");

  // A second browser at the same time, the same one in a new session.
  HostProcess second(environment());
  // The copy keeps the identity that was associated, while the new key pair makes it a separate
  // session, which needs its own key exchange.
  BrowserTestClient again = client;
  again.mine = NaclBox::KeyPair::make();
  keyed(second, again);
  second.send(again.request("test-associate", {{"id", "Firefox"}, {"key", client.idKey()}}));
  EXPECT_EQ(again.open(*second.read()).at("success"), "true");
  const json::value clients = ok(bridge.call("state")).at("browser").at("clients");
  // Still one client: the second session proved the existing association and did not add another.
  ASSERT_EQ(clients.as_array().size(), 1u);
  // Forgotten in the settings, it is refused at once, in the session that proved it too.
  ok(bridge.call("browser.forget", jsonObject({{"id", clients.as_array()[0].at("id")}})));
  second.send(again.request("get-logins", {{"url", "https://www.example.com/login"}}));
  EXPECT_EQ(again.open(*second.read()).at("errorCode"), "8");

  // The app going away ends the hosts, so that the browser starts afresh.
  EXPECT_EQ(bridge.finish(), 0);
  // Neither host had its input closed, so exit status 0 here is their response to the bridge going
  // away.
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
}

}  // namespace
}  // namespace tainik
