// The browser extension's protocol through tainik-browser-host into a running tainik-bridge, as
// whole programs: for each size given (10000 and 100000 items by default) the time of a
// get-logins answer (from the frame written to the host to the answer read back, for sites whose
// logins are allowed), the first answer after an edit (the site index made again), and the
// association round trip (associate sent, the request seen in a state event, answered through
// the bridge, the answer read). The extension is played by the tests' own client.
//   build/bin/browser_scale [items ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "browser/testing/browser_client.hpp"
#include "tests/bridge_process.hpp"
#include "tests/host_process.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::map<std::string, std::string> environment(const TempDir& tmp) {
  const std::string none = "unix:path=" + (tmp / "no-bus").string();
  return {{"VAULT_SUPPORT", (tmp / "vault").string()},
          {"HOME", tmp.path().string()},
          {"XDG_CONFIG_HOME", (tmp / "config").string()},
          {"XDG_RUNTIME_DIR", (tmp / "runtime").string()},
          {"DBUS_SESSION_BUS_ADDRESS", none},
          {"DBUS_SYSTEM_BUS_ADDRESS", none}};
}

json::object nextRequest(BridgeProcess& bridge) {
  for (;;) {
    const json::object state = bridge.nextState();
    const json::array& requests = state.at("browser").at("requests").as_array();
    if (!requests.empty()) return requests[0].as_object();
  }
}

void answer(BridgeProcess& bridge, const json::value& request, bool remember) {
  bridge.call("browser.answer",
              jsonObject({{"request", request}, {"allow", true}, {"remember", remember}}));
}

void measure(int items) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "runtime");
  BridgeProcess bridge(environment(tmp));
  bridge.call("vault.create", jsonObject({{"password", "correct horse"}}));
  bridge.call("csv.import", jsonObject({{"text", json::value(sampleCsv(items))}}));
  bridge.call("set", jsonObject({{"key", "browser"}, {"value", true}}));

  HostProcess host(environment(tmp));
  BrowserTestClient client;
  host.send(client.changePublicKeys());
  client.keyFrom(*host.read());

  // Association, five times, each a browser of its own on the same host.
  std::vector<double> associations, asked, answered;
  for (int n = 0; n < 5; ++n) {
    client.idKeys = NaclBox::KeyPair::make();
    const auto start = Clock::now();
    host.send(client.associate());
    const json::value request = nextRequest(bridge).at("id");
    asked.push_back(msSince(start));
    const auto answering = Clock::now();
    answer(bridge, request, false);
    const auto reply = host.read();
    answered.push_back(msSince(answering));
    associations.push_back(msSince(start));
    if (!reply || !client.open(*reply).contains("id")) std::abort();
  }

  // Twenty sites allowed, then asked over and over.
  constexpr int kSites = 20;
  std::vector<std::string> sites;
  for (int n = 0; n < kSites; ++n) {
    sites.push_back("https://site" + std::to_string(n * (items / kSites)) + ".example/login");
    host.send(client.request("get-logins", {{"url", sites.back()}}));
    answer(bridge, nextRequest(bridge).at("id"), true);
    host.read();
  }
  bridge.call("touch");  // the state events of those answers are read before the clock starts
  std::vector<double> answers;
  for (int n = 0; n < 400; ++n) {
    const auto start = Clock::now();
    host.send(client.request("get-logins", {{"url", sites[n % kSites]}}));
    const auto reply = host.read();
    answers.push_back(msSince(start));
    if (!reply || client.open(*reply).at("entries").as_array().size() != 1) std::abort();
  }

  // The first answer after an edit, which makes the index again.
  std::vector<double> rebuilt;
  for (int n = 0; n < 3; ++n) {
    bridge.call(
        "item.save",
        jsonObject(
            {{"item", jsonObject({{"t", "note"}, {"title", json::value(std::to_string(n))}})}}));
    bridge.call("touch");
    const auto start = Clock::now();
    host.send(client.request("get-logins", {{"url", sites[0]}}));
    host.read();
    rebuilt.push_back(msSince(start));
  }

  // The first answer after an unlock, whose index is made on a worker.
  bridge.call("vault.lock");
  bridge.call("vault.unlock", jsonObject({{"password", "correct horse"}}));
  bridge.call("touch");
  auto start = Clock::now();
  host.send(client.request("get-logins", {{"url", sites[0]}}));
  while (host.read()->at("action") != "get-logins") {
  }
  const double afterUnlock = msSince(start);

  std::printf("%d items: get-logins median %.2f ms, p95 %.2f ms, max %.2f ms (%zu answers)\n",
              items, percentile(answers, 0.5), percentile(answers, 0.95), percentile(answers, 1.0),
              answers.size());
  std::printf(
      "%d items: first get-logins after an edit (the index brought up to date) median "
      "%.2f ms\n",
      items, percentile(rebuilt, 0.5));
  std::printf("%d items: first get-logins after an unlock (the index made on a worker) %.0f ms\n",
              items, afterUnlock);
  std::printf(
      "%d items: association round trip median %.1f ms: %.1f ms until the request is in "
      "a state event (with every item), %.1f ms from the answer to the browser\n",
      items, percentile(associations, 0.5), percentile(asked, 0.5), percentile(answered, 0.5));
  host.finish();
  bridge.finish(120);
}

int run(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  for (int items : sizes) measure(items);
  return 0;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) { return tainik::run(argc, argv); }
