// Sync through a real tainik-hub on 127.0.0.1, whole programs: a new device signing in to an
// account with 10000 records and unlocking (target: every item listed within 2 s), and a run
// with nothing to do (target: at most 20 ms).
#include <chrono>
#include <iostream>
#include <thread>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "platform/memory/manual_loop.hpp"
#include "service/vault_sync.hpp"
#include "tests/bridge_process.hpp"
#include "tests/hub_process.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto args = jsonObject;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits (polling every millisecond) until a run that ended after `before` shows in the state.
json::object waitForRun(BridgeProcess& bridge, const json::value& before) {
  for (;;) {
    json::object state = bridge.call("state").at("ok").as_object();
    const json::object& sync = state.at("sync").as_object();
    if (sync.at("state") == "error") throw std::runtime_error("sync failed");
    if (sync.at("state") == "idle" && sync.at("last") != before) return state;
    // Each look at the state costs the device a snapshot of every item: look rarely.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int run() {
  TempDir tmp;
  HubProcess hub(tmp / "hub");
  const auto device = [&](const std::string& name) {
    const std::string none = "unix:path=" + (tmp / "none").string();
    return std::map<std::string, std::string>{
        {"VAULT_SUPPORT", (tmp / name).string()},    {"VAULT_HUB_URL", hub.url},
        {"SSL_CERT_FILE", hub.certificate.string()}, {"HOME", tmp.path().string()},
        {"DBUS_SESSION_BUS_ADDRESS", none},          {"DBUS_SYSTEM_BUS_ADDRESS", none}};
  };

  BridgeProcess a(device("a"));
  a.call("vault.create", args({{"password", kSamplePassword}}));
  a.call("csv.import", args({{"text", json::string(sampleCsv())}}));
  a.call("account.register", args({{"login", "bench"},
                                   {"password", "account password"},
                                   {"invite", json::string(hub.invite())}}));
  json::object state = waitForRun(a, 0);
  std::cout << "device a uploaded " << state.at("items").as_array().size() << " items\n";

  // A run with nothing to do: one pull per collection (plus the header's), no push.
  // The run's own end time (sync.last, wall clock) against the moment it was asked for, so the
  // polling of this benchmark does not count.
  for (int i = 0; i < 5; ++i) {
    const json::value before = state.at("sync").at("last");
    const double asked = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    a.call("sync.now");
    state = waitForRun(a, before);
    std::cout << "run with nothing to do: "
              << state.at("sync").at("last").to_number<double>() - asked << " ms\n";
  }

  BridgeProcess b(device("b"));
  const auto start = Clock::now();
  b.call("account.login", args({{"login", "bench"}, {"password", "account password"}}));
  const auto signedIn = Clock::now();
  waitForRun(b, 0);
  const auto pulled = Clock::now();
  b.call("vault.unlock", args({{"password", kSamplePassword}}));
  state = b.call("state").at("ok").as_object();
  const auto listed = Clock::now();
  std::cout << "new device: sign-in " << ms(signedIn - start)
            << " ms (200000-round key), first sync " << ms(pulled - signedIn)
            << " ms, unlock and list " << ms(listed - pulled) << " ms; all "
            << state.at("items").as_array().size() << " items listed after " << ms(listed - start)
            << " ms\n";
  a.finish();
  b.finish();

  // The run itself, in-process on device a's vault: the programs above also spend time writing
  // every state event to their pipes, which says nothing about sync.
  {
    setenv("SSL_CERT_FILE", hub.certificate.c_str(), 1);
    auto client = std::make_shared<HubClient>(hub.url, "");
    client->token = client->login("bench", "account password", "bench").token;
    Vault vault(tmp / "a" / "vault.json");
    ManualLoop loop;
    auto alive = std::make_shared<char>();
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      SyncResult result;
      syncVault(vault, loop, std::make_shared<HubRecords>(client), alive,
                [&](Outcome<SyncResult> outcome) { result = outcome.get(); });
      loop.drain();
      std::cout << "run with nothing to do (in-process): " << ms(Clock::now() - start)
                << " ms, pulled " << result.pulled << ", pushed " << result.pushed << "\n";
    }
  }
  return 0;
}

}  // namespace
}  // namespace tainik

int main() { return tainik::run(); }
