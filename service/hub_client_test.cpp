/*
 * Runs HubClient against a local HTTPS server with a certificate made for the test. The handlers
 * copy each request they get into `seen`, and the tests first make a blocking call, then look at
 * `seen` for what was sent and at the result for what was read. The cases cover headers and
 * bodies, the account and record requests, the pin, the trust store, and a port that does not
 * answer.
 */
#include "service/hub_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/vault_error.hpp"
#include "service/auth_key.hpp"
#include "service/testing/test_server.hpp"

namespace tainik {
namespace {

std::string upper(std::string s) {
  // The inner cast is needed because toupper is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Returns the message of the VaultError, or an empty text when the call succeeds, so comparing
// with "" checks for success. Other exceptions pass through and fail the test.
std::string errorOf(const HubClient& client, const std::string& method, const std::string& path,
                    std::optional<json::object> body = std::nullopt) {
  try {
    client.call(method, path, body);
  } catch (const VaultError& e) {
    return e.what();
  }
  return "";
}

class HubClientTest : public ::testing::Test {
 protected:
  // The fixture's members are built in the order they are declared: the directory, the certificate
  // written there, then the server that presents it. Moving them would use one before it exists.
  HubClientTest() : certificate(tmp.path()), server(certificate) {
    auto& s = server.server();
    s.Get("/v1/sync/vault", [this](const httplib::Request& r, httplib::Response& res) {
      seen = r;
      res.set_content(R"({"items":[],"cursor":3})", "application/json");
    });
    s.Post("/v1/auth/login", [this](const httplib::Request& r, httplib::Response& res) {
      seen = r;
      res.set_content(R"({"token":"t"})", "application/json");
    });
    s.Post("/v1/logout", [this](const httplib::Request& r, httplib::Response& res) {
      seen = r;
      res.status = 204;
    });
    // Leaves `seen` alone, so a test that calls this path still finds the request before it there.
    s.Get("/v1/icon/example.org", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("none", "text/plain");
    });
    s.Get("/v1/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html>down</html>", "text/html");
    });
    server.start();
  }

  // A new client for each call, trusting the test certificate by its pin, so that tests can vary
  // the token freely.
  HubClient pinned(std::string token = "") const {
    return HubClient(server.url(), certificate.pin, std::move(token));
  }

  TempDir tmp;
  TestCertificate certificate;
  TestHttpsServer server;
  httplib::Request seen;
};

TEST_F(HubClientTest, TheEnvelope) {
  const json::object answer = pinned().call("GET", "/v1/sync/vault");
  EXPECT_EQ(answer.at("cursor"), 3);
  EXPECT_FALSE(seen.has_header("Authorization")) << "no token, no header";
  EXPECT_FALSE(seen.has_header("Content-Type"));
  EXPECT_TRUE(seen.body.empty());

  json::object body;
  body["login"] = "me";
  pinned("tok en").call("POST", "/v1/auth/login", body);
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok en");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"login":"me"})");

  // An empty body does not parse as JSON, so call returns an empty object; the 204 alone makes it
  // a success.
  EXPECT_TRUE(pinned("t").call("POST", "/v1/logout").empty()) << "204 and no body: success";
  EXPECT_FALSE(seen.has_header("Content-Type")) << "a body-less POST announces no body type";
  EXPECT_TRUE(seen.body.empty());

  // The HTML body holds no "error" text to show, so the message falls back to the status number.
  // The next path has no handler, and the server answers it with 404 by itself.
  EXPECT_EQ(errorOf(pinned(), "GET", "/v1/fail"), "Сервер ответил 500");
  EXPECT_EQ(errorOf(pinned(), "GET", "/v1/nothing"), "Сервер ответил 404");
  // Unlike call, data hands back a 404 with its body instead of throwing.
  EXPECT_EQ(pinned().data("GET", "/v1/icon/example.org"),
            (std::pair<long, std::string>{404, "none"}));
}

TEST_F(HubClientTest, Requests) {
  auto& s = server.server();
  s.Post("/v1/auth/register", [this](const httplib::Request& r, httplib::Response& res) {
    seen = r;
    res.set_content(R"({"token":"tk","email":"alice"})", "application/json");
  });
  s.Get("/v1/sync/totp", [this](const httplib::Request& r, httplib::Response& res) {
    seen = r;
    res.set_content(R"({"items":[{"id":"x","seq":1},{"id":"_meta","seq":2},{"id":"y"}],)"
                    R"("cursor":2,"more":true})",
                    "application/json");
  });
  s.Post("/v1/sync/vault", [this](const httplib::Request& r, httplib::Response& res) {
    seen = r;
    res.set_content(R"({"results":[{"id":"a","seq":7}]})", "application/json");
  });

  const SignIn in = pinned().registerAccount("Alice", "pw", "INV", "my pc");
  EXPECT_EQ(in.token, "tk");
  EXPECT_EQ(in.email, "alice");
  const json::object body = json::parse(seen.body).as_object();
  EXPECT_EQ(body.at("login"), "alice");
  // The key sent for "Alice" equals the one derived from "alice", because the letter case of the
  // login does not count in the derivation.
  EXPECT_EQ(body.at("password"), json::value(Crypto::authKey("alice", "pw")));
  EXPECT_EQ(body.at("invite"), "INV");
  EXPECT_EQ(body.at("device"), "my pc");

  // The service sends three items and the client keeps the one asked for. The cursor and `more`
  // still describe the whole page, and the address does not mention the id.
  const PullPage page = pinned("t").pull("totp", 42, "_meta");
  EXPECT_EQ(seen.target, "/v1/sync/totp?since=42&limit=500");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].id, "_meta");
  EXPECT_EQ(page.cursor, 2);
  EXPECT_TRUE(page.more);

  json::array items;
  items.emplace_back(
      json::object{{"id", "a"}, {"blob", "v1.x"}, {"updated", 5}, {"deleted", false}});
  EXPECT_EQ(pinned("t").push("vault", items).results, (std::vector<Pushed>{{"a", 7}}));
  // Comparing parsed values ignores the order of members. It also shows that no "since" is sent
  // when the caller gives none.
  EXPECT_EQ(json::parse(seen.body),
            json::parse(R"({"items":[{"id":"a","blob":"v1.x","updated":5,"deleted":false}]})"));
  pinned("t").push("vault", items, 41);
  EXPECT_EQ(json::parse(seen.body).at("since"), 41) << "our position, when we give it";
}

TEST_F(HubClientTest, Pinning) {
  EXPECT_NO_THROW(HubClient(server.url(), upper(certificate.pin)).call("GET", "/v1/sync/vault"))
      << "a pin in capitals matches";
  std::string colons;
  for (std::size_t i = 0; i < certificate.pin.size(); i += 2) {
    // Puts a colon before each pair of digits but the first: "ab12" becomes "ab:12".
    colons += (i ? ":" : "") + certificate.pin.substr(i, 2);
  }
  std::string wrong = certificate.pin;
  // Changes one digit to another that is sure to differ, so the pin keeps its length and form but
  // names another certificate.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  for (const std::string& pin : {colons, wrong}) {
    const HubClient client(server.url(), pin);
    EXPECT_EQ(errorOf(client, "GET", "/v1/sync/vault"), "Нет связи с сервером") << pin;
    // The same refusal seen through data: status 0 and no bytes in place of an exception.
    EXPECT_EQ(client.data("GET", "/v1/icon/example.org"), (std::pair<long, std::string>{0, ""}));
  }
}

TEST_F(HubClientTest, WithoutAPinTheTrustStoreDecides) {
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
  // returned.
  const std::string previous = saved != nullptr ? saved : "";
  // An empty trust store: the self-signed certificate is refused.
  ASSERT_EQ(setenv("SSL_CERT_FILE", (tmp / "empty.pem").c_str(), 1), 0);
  EXPECT_EQ(errorOf(HubClient(server.url(), ""), "GET", "/v1/sync/vault"), "Нет связи с сервером");
  // Trusted as its own authority, it is accepted for its name.
  ASSERT_EQ(setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1), 0);
  EXPECT_EQ(errorOf(HubClient(server.url(), ""), "GET", "/v1/sync/vault"), "");
  // Puts the variable back, or removes it if it was not set, because the whole test process shares
  // it.
  if (saved != nullptr) {
    setenv("SSL_CERT_FILE", previous.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

TEST_F(HubClientTest, NoAnswerAtAll) {
  // Port 1 on the local machine stands for a service that is not running, so no status ever comes
  // back.
  const HubClient closed("https://127.0.0.1:1", certificate.pin);
  EXPECT_EQ(errorOf(closed, "GET", "/v1/sync/vault"), "Нет связи с сервером");
  EXPECT_EQ(closed.data("GET", "/x"), (std::pair<long, std::string>{0, ""}));
  const HubClient plain("http://127.0.0.1:1", "");
  EXPECT_EQ(errorOf(plain, "GET", "/v1/sync/vault"), "Нет связи с сервером") << "HTTPS only";
}

}  // namespace
}  // namespace tainik
