// The real tainik-hub, started as a child process on a port the system picks, spoken to over
// HTTPS with the certificate pinned as the app pins it.

#include "hub/testing/hub_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/temp_dir.hpp"
#include "hub/certificate.hpp"
#include "hub/testing/raw_client.hpp"

namespace tainik {
namespace {

using testkit::answerOf;
using testkit::HubProcess;
using testkit::PinnedClient;
using testkit::RawClient;
using testkit::runHub;

// Fixture for a fresh temporary directory per test; hubs started one after another on the same
// path share the accounts, records and certificate kept there.
class HubProcessTest : public ::testing::Test {
 protected:
  // A write to a connection whose hub has been killed raises SIGPIPE, which would end the test
  // process. Ignored, it comes back as a failed request the tests can check.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

  // Registers "anna" with a fresh invitation and returns her token; empty when that fails.
  std::string registerAnna(const HubProcess& hub) {
    // The command opens the same database file as the hub that is already running.
    const std::string invite = runHub({"invite", "--db", db_.string()});
    PinnedClient client(hub.port(), hub.pin());
    const auto registered = client.post(
        "/v1/auth/register",
        compact(json::object{
            {"login", "anna"}, {"password", std::string(64, 'c')}, {"invite", invite}}));
    // gtest's ASSERT macros need a function returning void, so a failure is passed out as an empty
    // token for the caller to assert on.
    if (!registered || registered->status != 200) return {};
    return std::string(answerOf(registered)["token"].as_string());
  }

  // Members are built in declaration order, so the directory has to stand before the path made
  // from it.
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "hub.db";
};

TEST_F(HubProcessTest, SignsUpSyncsAndSignsOutOverPinnedHttps) {
  const std::string invite = runHub({"invite", "--db", db_.string()});
  HubProcess hub(db_);
  ASSERT_GT(hub.port(), 0);
  EXPECT_EQ(hub.pin(), certificatePin(db_.string() + ".cert.pem"));
  // An exact comparison with 0600: a single extra permission bit for group or others fails it.
  EXPECT_EQ(std::filesystem::status(db_.string() + ".key.pem").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  PinnedClient client(hub.port(), hub.pin());
  const auto registered =
      client.post("/v1/auth/register", compact(json::object{{"login", "anna"},
                                                            {"password", std::string(64, 'c')},
                                                            {"invite", invite},
                                                            {"device", "laptop"}}));
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 200);
  const std::string token(answerOf(registered)["token"].as_string());
  EXPECT_EQ(answerOf(registered)["email"], "anna");
  client.signIn(token);

  const auto push = client.post(
      "/v1/sync/vault",
      R"({"items":[{"id":"_meta","blob":"{}","updated":1},{"id":"e1","blob":"v1.x","updated":2,"deleted":false}]})");
  ASSERT_TRUE(push);
  EXPECT_EQ(push->status, 200);
  EXPECT_EQ(answerOf(push)["results"],
            json::parse(R"([{"id":"_meta","seq":1},{"id":"e1","seq":2}])"));

  // The position is exclusive: since=1 leaves out _meta with seq 1 and returns e1 with seq 2,
  // which is also the new cursor.
  const auto pull = client.get("/v1/sync/vault?since=1&limit=500");
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->status, 200);
  EXPECT_EQ(
      json::value(answerOf(pull)),
      json::parse(R"({"items":[{"id":"e1","seq":2,"updated":2,"deleted":false,"blob":"v1.x"}],)"
                  R"("cursor":2,"more":false})"));

  const auto logout = client.post("/v1/logout", "");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 200);
  // The client still holds the token it signed in with, so the 401 shows that logging out ended
  // the session on the hub itself.
  const auto after = client.get("/v1/sync/vault?since=0&limit=500");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
  EXPECT_TRUE(answerOf(after)["error"].is_string());

  // The code command works beside a running hub, on the same database.
  const std::string code = runHub({"code", "--db", db_.string(), "ANNA"});
  // This client has no token; the code takes the place of a password. It was asked for as "ANNA"
  // and still leads to the account "anna".
  PinnedClient phone(hub.port(), hub.pin());
  const auto redeemed = phone.post("/v1/auth/redeem", compact(json::object{{"code", code}}));
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->status, 200);
  EXPECT_EQ(answerOf(redeemed)["email"], "anna");
  EXPECT_TRUE(hub.stop());
}

TEST_F(HubProcessTest, RefusesBadRequestsWithJsonErrors) {
  HubProcess hub(db_);
  ASSERT_GT(hub.port(), 0);
  PinnedClient client(hub.port(), hub.pin());
  struct Case {
    const char* method;
    std::string path, body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/v1/auth/login", "{not json", 400},
      {"POST", "/v1/auth/login", R"({"login":"anna","password":")" + std::string(64, 'c') + R"("})",
       401},
      {"GET", "/v1/sync/vault?since=0&limit=500", "", 401},
      {"GET", "/v1/nothing", "", 404},
      {"GET", "/v1/icon/example.org", "", 401},
      {"POST", "/v1/sync/vault", std::string(16 * 1024 * 1024, ' '), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res =
        std::string(c.method) == "GET" ? client.get(c.path) : client.post(c.path, c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(answerOf(res)["error"].is_string()) << res->body;
  }
  EXPECT_TRUE(hub.stop());
}

TEST_F(HubProcessTest, AWrongPinIsRefusedAndTheCertificateOutlivesARestart) {
  std::string pin;
  {
    HubProcess hub(db_);
    ASSERT_GT(hub.port(), 0);
    pin = hub.pin();
    std::string wrong = pin;
    // Yields a different pin of the same length whatever the first character was: "0a" becomes
    // "1a", and "7a" becomes "0a".
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    PinnedClient stranger(hub.port(), wrong);
    // No response at all, rather than an error status: the client gives up before it has an answer
    // to read.
    EXPECT_FALSE(stranger.get("/v1/icon/example.org"));
  }
  // The first hub went out of scope with the block above, so this one starts on files that another
  // process has let go of.
  HubProcess again(db_);
  ASSERT_GT(again.port(), 0);
  EXPECT_EQ(again.pin(), pin);
}

// What the hub answered for is on disk: killed in the middle of two devices' pushes and started
// again, it still holds every record it gave a sequence number.
TEST_F(HubProcessTest, EveryAnsweredPushSurvivesAKill) {
  auto hub = std::make_unique<HubProcess>(db_);
  ASSERT_GT(hub->port(), 0);
  const std::string token = registerAnna(*hub);
  ASSERT_FALSE(token.empty());

  // One map per device. Each thread writes its own, and the main thread reads them after joining
  // both, so they need no lock; the counter is shared and therefore atomic.
  std::map<std::string, std::int64_t> answered[2];
  std::atomic<int> answers = 0;
  std::vector<std::thread> devices;
  for (int d = 0; d < 2; ++d) {
    // Port and pin are copied into the thread, since the main thread goes on to kill and replace
    // the hub object.
    devices.emplace_back([&, d, port = hub->port(), pin = hub->pin()] {
      PinnedClient client(port, pin);
      client.signIn(token);
      for (int n = 0;; ++n) {
        json::array items;
        for (int i = 0; i < 10; ++i) {
          // Device, push and item make the id, so 1-3-7 is item 7 of push 3 from device 1. No id
          // is pushed twice, so its first sequence number must still be the one found after the
          // restart.
          const std::string id =
              std::to_string(d) + "-" + std::to_string(n) + "-" + std::to_string(i);
          items.push_back(json::object{{"id", id}, {"blob", "v1.sealed"}, {"updated", n + 1}});
        }
        const auto res = client.post("/v1/sync/vault", compact(json::object{{"items", items}}));
        // The cut-off push may or may not have been stored. Its ids are not noted, so the check
        // below demands nothing of them.
        if (!res || res->status != 200) return;  // the hub is gone
        json::object answer = answerOf(res);
        for (const json::value& r : answer["results"].as_array()) {
          answered[d][std::string(r.at("id").as_string())] = r.at("seq").as_int64();
        }
        // Counted after the results are noted, so every answer counted stands for records already
        // in the maps.
        ++answers;
      }
    });
  }
  // Waiting on another process's progress is the one poll here.
  while (answers < 60) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both devices are still pushing here; their loops have no other end than a failed request.
  hub->kill();
  for (auto& device : devices) device.join();

  // The restarted hub may get another port, so the client is made anew from what this process
  // reports.
  hub = std::make_unique<HubProcess>(db_);
  PinnedClient client(hub->port(), hub->pin());
  client.signIn(token);
  std::map<std::string, std::int64_t> kept;
  std::int64_t since = 0;
  // Each page's cursor is the position the next page starts after, until the hub says there is no
  // more.
  for (bool more = true; more;) {
    const auto res = client.get("/v1/sync/vault?since=" + std::to_string(since) + "&limit=500");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json::object page = answerOf(res);
    for (const json::value& r : page["items"].as_array()) {
      kept[std::string(r.at("id").as_string())] = r.at("seq").as_int64();
    }
    more = page["more"].as_bool();
    since = page["cursor"].as_int64();
  }
  std::size_t checked = 0;
  for (const auto& device : answered) {
    for (const auto& [id, seq] : device) {
      // Checked in one direction: the hub may hold more than was answered for, but not less.
      ASSERT_TRUE(kept.contains(id)) << id << " was answered with seq " << seq << " and is gone";
      EXPECT_EQ(kept[id], seq) << id;
      ++checked;
    }
  }
  // At least 60 answers of 10 records each, which keeps the loop above from passing on empty maps.
  EXPECT_GE(checked, 600u);
  EXPECT_TRUE(hub->stop());
}

// Whether anything accepts connections on the port.
bool listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // A bare TCP connection is enough: once the listening socket is shut, the system refuses it
  // without any TLS.
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return accepted;
}

// SIGTERM stops the hub as a restart by an operator or a load balancer's drain would: it takes
// no new connection, but a push already under way is finished, answered and kept, and only then
// does the process end, cleanly.
TEST_F(HubProcessTest, AStopFinishesThePushUnderWay) {
  auto hub = std::make_unique<HubProcess>(db_);
  ASSERT_GT(hub->port(), 0);
  const std::string token = registerAnna(*hub);
  ASSERT_FALSE(token.empty());
  const std::string body = compact(json::object{
      {"items", json::array{json::object{{"id", "late"}, {"blob", "v1.sealed"}, {"updated", 1}}}}});
  RawClient device("127.0.0.1", hub->port());
  ASSERT_TRUE(device.handshake());
  // The length announces the whole body but 10 bytes of it are sent, so the hub has to wait for
  // the rest. "Connection: close" lets readToEnd() finish after this one answer.
  ASSERT_TRUE(device.send("POST /v1/sync/vault HTTP/1.1\r\nHost: hub\r\nAuthorization: Bearer " +
                          token + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body.substr(0, 10)));

  ::kill(hub->pid(), SIGTERM);
  // Waiting on the other process to take the signal is the one poll here.
  for (int i = 0; i < 10000 && listening(hub->port()); ++i) {
    // At most 10000 tries, a little over ten seconds, so a hub that ignores the signal fails the
    // test instead of hanging it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(listening(hub->port())) << "still taking connections after SIGTERM";
  // Sent once the port refuses connections, so the push is completed by a hub that is already
  // stopping.
  ASSERT_TRUE(device.send(body.substr(10)));
  const std::string answer = device.readToEnd();
  // rfind with position 0 can match at the start alone, which makes this a prefix check.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"seq\""), std::string::npos) << answer;
  EXPECT_TRUE(hub->stop());

  hub = std::make_unique<HubProcess>(db_);
  PinnedClient client(hub->port(), hub->pin());
  client.signIn(token);
  const auto pulled = client.get("/v1/sync/vault?since=0");
  ASSERT_TRUE(pulled);
  ASSERT_EQ(pulled->status, 200);
  EXPECT_NE(pulled->body.find("\"late\""), std::string::npos) << pulled->body;
}

// A device keeps its connection from one request to the next: the hub answers on it page after
// page rather than closing it every few requests, each new one costing a handshake.
TEST_F(HubProcessTest, KeepsAConnectionForRequestAfterRequest) {
  HubProcess hub(db_);
  ASSERT_GT(hub.port(), 0);
  RawClient device("127.0.0.1", hub.port());
  ASSERT_TRUE(device.handshake());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(device.send("GET /v1/health HTTP/1.1\r\nHost: hub\r\n\r\n"));
    ASSERT_TRUE(device.receive(R"({"status":"ok"})")) << "no answer to request " << i + 1;
  }
}

// One answer as it came over the wire.
struct RawAnswer {
  int status = 0;
  std::string head;  // lower-cased, for looking up headers
  json::object body;
};

RawAnswer parseAnswer(const std::string& text) {
  RawAnswer a;
  if (text.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(text.c_str() + 9);
  const auto end = text.find("\r\n\r\n");
  a.head = text.substr(0, end);
  for (char& c : a.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The body as its Content-Length delimits it: without one a client cannot tell where the
  // answer ends.
  const auto length = a.head.find("\r\ncontent-length: ");
  if (end != std::string::npos && length != std::string::npos) {
    const auto v = parseJson(text.substr(end + 4, std::stoul(a.head.substr(length + 18))));
    if (v && v->is_object()) a.body = v->as_object();
  }
  return a;
}

// The hub's peak resident memory so far, in KiB.
long peakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST_F(HubProcessTest, ARequestHeadIsBoundedAndABadOneAnsweredAtOnce) {
  HubProcess hub(db_);
  ASSERT_GT(hub.port(), 0);
  const auto lines = [](int count, std::size_t width) {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += "X-Fill-" + std::to_string(i) + ": " + std::string(width, 'a') + "\r\n";
    return out;
  };
  const std::string health = "GET /v1/health HTTP/1.1\r\nHost: hub\r\n";
  const std::string push = "POST /v1/sync/vault HTTP/1.1\r\nHost: hub\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool closes;  // without the client asking
  };
  // Each is answered well within the raw client's 2 s, though the hub would wait 60 s for a
  // body: a refusal does not wait for what it refuses.
  const Case cases[] = {
      {"many small headers", health + lines(101, 4) + "\r\n", 431, true},
      {"a header block over 64 KiB", health + lines(70, 1000) + "\r\n", 431, true},
      {"a header block far over", health + lines(400, 1000) + "\r\n", 431, true},
      {"the limits themselves",
       health + lines(59, 1000) + lines(39, 4) + "Connection: close\r\n\r\n", 200, false},
      {"a negative length", push + "Content-Length: -1\r\n\r\n", 400, true},
      {"a length that is no number", push + "Content-Length: 12abc\r\n\r\n", 400, true},
      {"two lengths", push + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, true},
      {"a length over the body limit", push + "Content-Length: 16777217\r\n\r\n", 413, true},
      {"a large body announced before it is sent",
       push + "Content-Length: 16777217\r\nExpect: 100-continue\r\n\r\n", 413, true},
      {"a length past 64 bits", push + "Content-Length: 99999999999999999999999\r\n\r\n", 413,
       true},
      {"a NUL byte in a header", health + std::string("X-A: a\0b\r\n\r\n", 13), 400, true},
      {"an escaped NUL byte", health + "X-A: a%00b\r\n\r\n", 400, true},
      {"an escaped line break", health + "X-A: a%0d%0aX-B: b\r\n\r\n", 400, true},
      {"a token with a space after it",
       "GET /v1/sync/vault HTTP/1.1\r\nHost: hub\r\n"
       "Authorization: Bearer " +
           std::string(64, 'a') + "%20\r\nConnection: close\r\n\r\n",
       401, false},
      {"a range on an error",
       "GET /v1/nothing HTTP/1.1\r\nHost: hub\r\nRange: bytes=0-3\r\n"
       "Connection: close\r\n\r\n",
       404, false},
      {"a range on a success", health + "Range: bytes=0-3\r\nConnection: close\r\n\r\n", 200,
       false},
      {"a range that does not parse", health + "Range: bytes=z\r\nConnection: close\r\n\r\n", 416,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client("127.0.0.1", hub.port());
    ASSERT_TRUE(client.handshake());
    // A request the hub stops reading may not go out whole: the answer comes all the same.
    const bool sent = client.send(c.request);
    if (!c.closes) {
      ASSERT_TRUE(sent);
    }
    const RawAnswer answer = parseAnswer(client.readToEnd());
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.body, (json::object{{"status", "ok"}}));
    } else {
      EXPECT_TRUE(answer.body.contains("error") && answer.body.at("error").is_string())
          << "a whole JSON object, never a range of one";
    }
    for (const char* header : {"cache-control: no-store", "x-content-type-options: nosniff",
                               "strict-transport-security: max-age="}) {
      EXPECT_NE(answer.head.find(header), std::string::npos) << header;
    }
    if (c.closes) {
      EXPECT_NE(answer.head.find("connection: close"), std::string::npos);
    }
  }

  // 64 MiB of header lines: read only up to the allowance, so the hub stays small.
  RawClient flood("127.0.0.1", hub.port());
  ASSERT_TRUE(flood.handshake());
  ASSERT_TRUE(flood.send(health));
  const std::string block = lines(64, 1000);
  std::size_t sent = 0;
  while (sent < 64u * 1024 * 1024 && flood.send(block)) sent += block.size();
  EXPECT_LT(sent, 8u * 1024 * 1024) << "the hub stopped reading long before the end";
  EXPECT_LT(peakMemoryKiB(hub.pid()), 64 * 1024);

  // A body sent in chunks has no length to refuse up front: its reading stops at the allowance.
  RawClient chunks("127.0.0.1", hub.port());
  ASSERT_TRUE(chunks.handshake());
  ASSERT_TRUE(chunks.send(push + "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  for (int i = 0; i < 17 * 16 && chunks.send(chunk); ++i) {
  }
  EXPECT_EQ(parseAnswer(chunks.readToEnd()).status, 413);

  // The hub still serves others.
  PinnedClient client(hub.port(), hub.pin());
  const auto res = client.get("/v1/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(hub.stop());
}

// Whether a TLS 1.2 handshake offering only `cipher` succeeds against the hub.
bool handshakes(int port, const char* cipher) {
  httplib::SSLClient client("127.0.0.1", port);
  // The certificate is self-signed; with verification on, each handshake would fail whatever the
  // cipher.
  client.enable_server_certificate_verification(false);
  // The cipher list does not govern TLS 1.3 suites. Without this cap a 1.3 handshake could succeed
  // and hide a refused cipher.
  SSL_CTX_set_max_proto_version(client.ssl_context(), TLS1_2_VERSION);
  // Tells a cipher name the local OpenSSL does not know from one the hub turns down.
  EXPECT_EQ(SSL_CTX_set_cipher_list(client.ssl_context(), cipher), 1) << cipher;
  // Any HTTP answer counts, even a 401, since it can arrive only after the handshake.
  return static_cast<bool>(client.Get("/v1/icon/example.org"));
}

TEST_F(HubProcessTest, OffersOnlyAuthenticatedEncryptionAndDumpsNoCore) {
  HubProcess hub(db_);
  ASSERT_GT(hub.port(), 0);
  // ECDSA suites need an elliptic-curve key in the certificate. These successes show the hub has
  // one, so the refusals below are not due to the key type.
  for (const char* aead : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                           "ECDHE-ECDSA-CHACHA20-POLY1305"}) {
    EXPECT_TRUE(handshakes(hub.port(), aead)) << aead;
  }
  for (const char* cbc : {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA",
                          "ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA-AES256-SHA384"}) {
    EXPECT_FALSE(handshakes(hub.port(), cbc)) << cbc;
  }
  // The key in the hub's memory never reaches a core file.
  std::ifstream limits("/proc/" + std::to_string(hub.pid()) + "/limits");
  std::string line;
  bool seen = false;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    // "Max core file size" is 18 characters long; the soft and hard limits follow, separated by
    // spaces.
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    seen = true;
  }
  // Fails the test if the file could not be read or has no such line, when the loop would have
  // checked nothing.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tainik
