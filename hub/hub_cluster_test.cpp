// Several tainik-hub processes on one PostgreSQL database, and the move of a SQLite hub there:
// the real programs, over pinned HTTPS, with a PostgreSQL server of the test run's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub/certificate.hpp"
#include "hub/pg_connection.hpp"
#include "hub/testing/hub_process.hpp"
#include "hub/testing/store_places.hpp"

namespace tainik {
namespace {

using testkit::answerOf;
using testkit::HubProcess;
using testkit::PinnedClient;
using testkit::runHub;
using testkit::StoreKind;
using testkit::StorePlace;

const std::string kKey(64, 'c');

std::string credentials(const std::string& login, const std::string& extra = "") {
  return R"({"login":")" + login + R"(","password":")" + kKey + "\"" + extra + "}";
}

// Everything the account holds in a collection, by id: its seq.
std::map<std::string, std::int64_t> everything(PinnedClient& client, const std::string& coll) {
  std::map<std::string, std::int64_t> kept;
  std::int64_t since = 0;
  for (bool more = true; more;) {
    const auto res = client.get("/v1/sync/" + coll + "?since=" + std::to_string(since));
    EXPECT_TRUE(res && res->status == 200);
    if (!res || res->status != 200) break;
    json::object page = answerOf(res);
    for (const json::value& r : page["items"].as_array()) {
      kept[std::string(r.at("id").as_string())] = r.at("seq").as_int64();
    }
    more = page["more"].as_bool();
    since = page["cursor"].as_int64();
  }
  return kept;
}

class HubClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAINIK_NEED_STORE(place_);
    ::signal(SIGPIPE, SIG_IGN);
    // Instances behind one address show the app one certificate, which the operator gives them.
    makeSelfSignedCertificate(cert_, key_, {"127.0.0.1"});
  }
  std::unique_ptr<HubProcess> start() {
    auto hub = std::make_unique<HubProcess>(
        place_.db(), std::vector<std::string>{"--cert", cert_.string(), "--key", key_.string(),
                                              "--connections-per-address", "64"});
    EXPECT_GT(hub->port(), 0);
    return hub;
  }

  StorePlace place_{StoreKind::kPostgres};
  std::filesystem::path cert_ = place_.dir() / "cert.pem";
  std::filesystem::path key_ = place_.dir() / "key.pem";
};

// Two devices of one account, each signed in through another hub, see each other's edits; one
// hub is then killed in the middle of their pushes, and they carry on through the other with
// nothing it acknowledged lost.
TEST_F(HubClusterTest, DevicesOnTwoHubsSyncAndSurviveTheLossOfOne) {
  const std::string invite = runHub({"invite", "--db", place_.db()});
  auto a = start();
  auto b = start();
  ASSERT_EQ(a->pin(), b->pin());

  PinnedClient laptop(a->port(), a->pin());
  const auto registered =
      laptop.post("/v1/auth/register", credentials("anna", R"(,"invite":")" + invite + "\""));
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 200);
  const std::string laptopToken(answerOf(registered)["token"].as_string());
  laptop.signIn(laptopToken);
  PinnedClient phone(b->port(), b->pin());
  const auto signedIn = phone.post("/v1/auth/login", credentials("anna"));
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200);
  const std::string phoneToken(answerOf(signedIn)["token"].as_string());
  phone.signIn(phoneToken);
  for (auto* client : {&laptop, &phone}) {
    const auto health = client->get("/v1/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }

  // Each sees the other's edit, whichever hub took it.
  ASSERT_EQ(
      laptop.post("/v1/sync/vault", R"({"items":[{"id":"e1","blob":"one","updated":1}]})")->status,
      200);
  EXPECT_EQ(everything(phone, "vault"), (std::map<std::string, std::int64_t>{{"e1", 1}}));
  ASSERT_EQ(
      phone.post("/v1/sync/vault", R"({"items":[{"id":"e1","blob":"two","updated":2}]})")->status,
      200);
  const auto pulled = laptop.get("/v1/sync/vault?since=1");
  ASSERT_TRUE(pulled);
  EXPECT_EQ(answerOf(pulled)["items"].as_array().at(0).at("blob"), "two");

  // Both devices push as fast as they can, the laptop through a, the phone through b; when a
  // hub fails a device moves to the other, as a load balancer would move it.
  std::map<std::string, std::int64_t> answered[2];
  std::atomic<int> answers = 0;
  std::atomic<bool> killed = false;
  std::vector<std::thread> devices;
  const int ports[2] = {a->port(), b->port()};
  const std::string tokens[2] = {laptopToken, phoneToken};
  for (int d = 0; d < 2; ++d) {
    devices.emplace_back([&, d] {
      auto client = std::make_unique<PinnedClient>(ports[d], a->pin());
      client->signIn(tokens[d]);
      int afterKill = 0;
      for (int n = 0; afterKill < 20 && n < 100000; ++n) {
        json::array items;
        for (int i = 0; i < 10; ++i) {
          items.push_back(json::object{
              {"id", std::to_string(d) + "-" + std::to_string(n) + "-" + std::to_string(i)},
              {"blob", "v1.sealed"},
              {"updated", 10}});
        }
        if (killed) ++afterKill;
        const auto res = client->post("/v1/sync/vault", compact(json::object{{"items", items}}));
        if (!res || res->status != 200) {
          // Unanswered: the device keeps its records and sends them again through the hub
          // that is left.
          ASSERT_TRUE(killed) << "a request failed before any hub was lost";
          client = std::make_unique<PinnedClient>(ports[1], a->pin());
          client->signIn(tokens[d]);
          --n;
          continue;
        }
        const json::object answer = answerOf(res);
        for (const json::value& r : answer.at("results").as_array()) {
          answered[d][std::string(r.at("id").as_string())] = r.at("seq").as_int64();
        }
        ++answers;
      }
    });
  }
  // Waiting on other processes' progress is the one poll here.
  while (answers < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  killed = true;
  a->kill();
  for (auto& device : devices) device.join();

  const auto kept = everything(phone, "vault");
  std::set<std::int64_t> seqs;
  std::size_t checked = 0;
  for (const auto& device : answered) {
    for (const auto& [id, seq] : device) {
      ASSERT_TRUE(kept.contains(id)) << id << " was answered with seq " << seq << " and is gone";
      EXPECT_EQ(kept.at(id), seq) << id;
      EXPECT_TRUE(seqs.insert(seq).second) << "seq " << seq << " handed out twice";
      ++checked;
    }
  }
  EXPECT_GE(checked, 400u);
  // The hub that is left stops cleanly on SIGTERM.
  EXPECT_TRUE(b->stop());
}

// A hub moved from SQLite to PostgreSQL keeps its devices signed in and their positions valid.
TEST_F(HubClusterTest, AMovedHubKeepsDevicesSignedIn) {
  TempDir dir;
  const std::string file = (dir / "hub.db").string();
  const std::string invite = runHub({"invite", "--db", file});
  const std::string spare = runHub({"invite", "--db", file});
  std::string token;
  std::string pin;
  std::int64_t cursor = 0;
  {
    HubProcess sqlite(file);
    pin = sqlite.pin();
    PinnedClient laptop(sqlite.port(), pin);
    const auto registered =
        laptop.post("/v1/auth/register", credentials("anna", R"(,"invite":")" + invite + "\""));
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200);
    token = std::string(answerOf(registered)["token"].as_string());
    laptop.signIn(token);
    const auto pushed = laptop.post(
        "/v1/sync/vault",
        R"({"since":0,"items":[{"id":"_meta","blob":"h","updated":1},{"id":"e1","blob":"x","updated":2}]})");
    ASSERT_TRUE(pushed);
    cursor = answerOf(pushed)["cursor"].as_int64();
    EXPECT_EQ(cursor, 2);
    ASSERT_TRUE(sqlite.stop());
  }
  EXPECT_EQ(runHub({"migrate", "--from", file, "--to", place_.db()}),
            "copied 1 accounts and 2 records");
  // Analysed as copied (a table never analysed shows -1).
  EXPECT_EQ(PgConnection(place_.db())
                .query("SELECT reltuples::bigint FROM pg_class WHERE relname = 'records'")
                .integer(0, 0),
            2);

  // The same certificate, so the app's pin holds.
  HubProcess hub(place_.db(), {"--cert", file + ".cert.pem", "--key", file + ".key.pem"});
  ASSERT_GT(hub.port(), 0);
  EXPECT_EQ(hub.pin(), pin);
  PinnedClient laptop(hub.port(), pin);
  laptop.signIn(token);
  EXPECT_EQ(everything(laptop, "vault"),
            (std::map<std::string, std::int64_t>{{"_meta", 1}, {"e1", 2}}));
  const auto pushed =
      laptop.post("/v1/sync/vault", R"({"since":2,"items":[{"id":"e2","blob":"y","updated":3}]})");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(answerOf(pushed)["results"], json::parse(R"([{"id":"e2","seq":3}])"));
  EXPECT_EQ(answerOf(pushed)["cursor"], 3);

  // The key's hash moved too, and so did an unused invitation.
  PinnedClient phone(hub.port(), pin);
  const auto signedIn = phone.post("/v1/auth/login", credentials("anna"));
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->status, 200);
  const auto other =
      phone.post("/v1/auth/register", credentials("bob", R"(,"invite":")" + spare + "\""));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_TRUE(hub.stop());

  // A second copy into a database in use is refused and changes nothing.
  const std::string command = std::string(TAINIK_HUB) + " migrate --from '" + file + "' --to '" +
                              place_.db() + "' 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace tainik
