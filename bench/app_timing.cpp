// The desktop app in a real window under Xvfb, driven by WebKitWebDriver: from launch to the
// painted unlock screen (target 1 s), from "Открыть" to the painted list of 10000 items (target:
// key derivation + 150 ms), keystrokes in the search box (target: under one frame), and saving
// one item until the list shows it, ten times. `app_timing [items]` measures a vault of that many
// instead.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_vault.hpp"
#include "tests/app/desktop_harness.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;

// When a process started, in milliseconds since 1970: its start in clock ticks since boot, from
// /proc, set against the boot clock and the wall clock read now.
std::optional<double> processStartMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 of the file is the start time; the state, field 3, comes first after the name.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const double sinceBootMs = static_cast<double>(boot.tv_sec) * 1000.0 + boot.tv_nsec / 1e6;
  const double nowMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const double startMs =
      static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return nowMs - (sinceBootMs - startMs);
}

int run(int count) {
  const std::string n = std::to_string(count);
  testkit::Desktop desktop;
  const std::filesystem::path support = desktop.dir / "support";
  double derivationMs = 0;
  {
    Vault vault(support / "vault.json");
    vault.create(kSamplePassword);
    vault.importCSV(sampleCsv(count));
    // The target for opening is this plus 150 ms: the median of three derivations here.
    const Vault::KeyParams params = vault.keyParams();
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      Crypto::key(kSamplePassword, params.salt, params.iter);
      runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(runs.begin(), runs.end());
    derivationMs = runs[1];
  }
  const auto started = Clock::now();
  desktop.start(TAINIK_APP, support.string());
  if (!desktop.failure.empty()) {
    std::cerr << "cannot start the app: " << desktop.failure << "\n";
    return 1;
  }
  if (!desktop.waitFor("return !!document.querySelector("
                       "'.auth-card input[autocomplete=current-password]')",
                       json::value(true))) {
    std::cerr << "no unlock screen\n";
    return 1;
  }
  const auto shown = Clock::now();
  if (!desktop.waitFor("return performance.getEntriesByName('first-screen').length > 0",
                       json::value(true))) {
    std::cerr << "the unlock screen was never painted\n";
    return 1;
  }
  const auto painted = Clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::cout << "launch to the painted unlock screen: " << ms(painted - desktop.launched)
            << " ms (in the page: " << ms(shown - desktop.launched)
            << " ms; with the X server, bus and driver started first: " << ms(painted - started)
            << " ms)\n";

  // The app's own share of that: from its process start (to the 10 ms the kernel records) to
  // the frame that drew the page's first screen, which the page marks.
  if (const auto apps = testkit::descendantsNamed(desktop.driver->pid(), "tainik"); !apps.empty()) {
    const auto paint = desktop.client->execute(
        "const p = performance.getEntriesByName('first-screen')[0];"
        "return p ? [performance.timeOrigin, p.startTime] : null;");
    const auto started = processStartMs(apps.front());
    if (paint && paint->is_array() && started) {
      const double origin = paint->as_array()[0].to_number<double>();
      const double fcp = paint->as_array()[1].to_number<double>();
      std::cout << "app process start to the painted unlock screen: " << origin + fcp - *started
                << " ms (the page's navigation began at " << origin - *started << " ms)\n";
    }
  }

  // Inside the page, so the driver's own round trips do not count.
  const auto openVault = [&] {
    return desktop.client->execute(
        "const done = arguments[arguments.length - 1];"
        "const input = document.querySelector('.auth-card input[autocomplete=current-password]');"
        "input.value = '" +
            std::string(kSamplePassword) +
            "';"
            "input.dispatchEvent(new Event('input', {bubbles: true}));"
            "const t0 = performance.now();"
            "const marks = {};"
            // The feed's call that shows a snapshot (the items sent ahead only prepare it).
            "const original = window.__vaultFeed;"
            "window.__vaultFeed = (k, p) => { if (k === 'ahead' || k === 'more') return "
            "original(k, p);"
            "  window.__vaultFeed = original; marks.event = performance.now() - t0;"
            "  const r = original(k, p); marks.taken = performance.now() - t0; return r; };"
            "document.querySelector('.auth-card button[type=submit]').click();"
            // The frame that first has rows: a task queued from its callback runs once it is
            // painted.
            "const check = () => document.querySelectorAll('.row').length > 0"
            "  ? setTimeout(() => { marks.painted = performance.now() - t0; done(marks); }, 0)"
            "  : requestAnimationFrame(check);"
            "check();",
        true);
  };
  // A script's result as JSON, or why the driver got none.
  const auto answer = [&](const std::optional<json::value>& result) {
    return result ? json::serialize(*result) : "failed: " + desktop.client->lastError();
  };
  const auto report = [&](const char* what, const std::optional<json::value>& marks) {
    std::cout << what << " (ms; the snapshot's arrival in the page, the page done with it, the "
              << "list painted): " << answer(marks) << "\n";
  };
  std::cout << "key derivation: " << derivationMs
            << " ms (the target for opening: " << derivationMs + 150 << " ms)\n";
  report(("\"Открыть\" to the painted list of " + n + " items, key derivation included").c_str(),
         openVault());
  desktop.client->execute(
      "document.querySelector('.topbar button[aria-label=\"Заблокировать\"]').click()");
  if (!desktop.waitFor("return !!document.querySelector("
                       "'.auth-card input[autocomplete=current-password]')",
                       json::value(true))) {
    std::cerr << "the vault did not lock\n";
    return 1;
  }
  report("the same after locking again", openVault());

  // An event whose items are those the page has (the 15-second tick, a setting): from the
  // change to the page done with the event, the engine's 0.05 s included, the page's share, and
  // the longest the page could not answer the user meanwhile (a chain of timers).
  const auto tick = desktop.client->execute(
      "const done = arguments[arguments.length - 1];"
      "const original = window.__vaultFeed; const t0 = performance.now();"
      "let last = t0, stall = 0, over = false;"
      "const probe = () => { const t = performance.now(); stall = Math.max(stall, t - last); last "
      "= t;"
      "  if (!over) setTimeout(probe, 0); };"
      "probe();"
      "window.__vaultFeed = (k, p) => { if (k === 'ahead' || k === 'more') return original(k, p);"
      "  window.__vaultFeed = original; const t1 = performance.now();"
      "  const r = original(k, p); const t2 = performance.now(); over = true;"
      "  stall = Math.max(stall, t2 - last);"
      "  done({kind: k, event: t2 - t0, page: t2 - t1, stall: Math.round(stall)}); return r; };"
      "window.webkit.messageHandlers.vault.postMessage({method: 'set', args: {key: 'autolock', "
      "value: 5}});",
      true);
  std::cout << "a state event with the items unchanged (ms): " << answer(tick) << "\n";

  // Where the time goes: the bridge round trip of a full snapshot, and the page taking it in.
  const auto parts = desktop.client->execute(
      "const done = arguments[arguments.length - 1];"
      "const t0 = performance.now();"
      "window.webkit.messageHandlers.vault.postMessage({method: 'state'}).then((text) => {"
      "  const t1 = performance.now();"
      "  window.__vault('state', JSON.parse(text));"
      "  const t2 = performance.now();"
      "  requestAnimationFrame(() => done({bridge: t1 - t0, page: t2 - t1,"
      "                                    paint: performance.now() - t2}));"
      "});",
      true);
  std::cout << "one snapshot of " << n << " items: " << answer(parts) << " (ms)\n";

  const auto sorting = desktop.client->execute(
      "const done = arguments[arguments.length - 1];"
      "import('/js/filter.js').then((f) => {"
      "  const n = " +
          n +
          ";"
          "  const items = Array.from({length: n}, (_, i) => ({id: String(i), t: 'login',"
          "    title: 'Site ' + ((i * 7919) % n), user: 'u' + i, url: 'site' + i + '.ru'}));"
          "  const t0 = performance.now(); f.buildIndex(items); const t1 = performance.now();"
          "  items.map((it) => f.fold(it.title + it.user + it.url)); const t2 = performance.now();"
          "  done({index: t1 - t0, fold: t2 - t1});"
          "}, (e) => done(String(e)));",
      true);
  std::cout << "page index of " << n << " items (ms): " << answer(sorting) << "\n";

  const auto type = desktop.client->execute(
      "const done = arguments[arguments.length - 1];"
      "const search = document.querySelector('.topbar .search');"
      // Typing, then taking back what was typed, then typing another query: 24 keystrokes.
      "const texts = ['s', 'si', 'sit', 'site', 'site ', 'site 9', 'site 99', 'site 9', 'site ',"
      "  'site', 'sit', 'si', 's', '', 'u', 'us', 'use', 'user', 'user1', 'user12', 'user1',"
      "  'user', 'use', 'us'];"
      "const times = []; let i = 0;"
      "const q = (v, f) => { const s = [...v].sort((a, b) => a - b);"
      "  return s[Math.min(s.length - 1, Math.floor(f * s.length))]; };"
      "const step = () => {"
      "  if (i === texts.length) {"
      "    const work = times.map((t) => t[0]), frame = times.map((t) => t[1]);"
      "    return done({keystrokes: times.length, work: {median: q(work, 0.5), p95: q(work, 0.95)},"
      "                 frame: {median: q(frame, 0.5), p95: q(frame, 0.95)}, each: times}); }"
      "  const t0 = performance.now();"
      "  search.value = texts[i++];"
      "  search.dispatchEvent(new Event('input', {bubbles: true}));"
      "  const handled = performance.now() - t0;"
      // A task queued from the frame's callback runs once that frame is laid out and painted.
      "  requestAnimationFrame(() => setTimeout(() => {"
      "    times.push([Math.round(handled * 10) / 10, Math.round((performance.now() - t0) * 10) / "
      "10]);"
      "    setTimeout(step, 50); }, 0));"
      "};"
      "step();",
      true);
  std::cout << "search keystrokes (ms, median and 95th percentile; each: [the page's work, to "
               "the end of the next painted frame, which waits for the frame to start]): "
            << answer(type) << "\n";

  // Saving one item of the list (a new title) until its row shows it, and the longest the page
  // could not answer the user meanwhile (a chain of timers): the save, its state event and the
  // page taking that in.
  desktop.client->execute(
      "const s = document.querySelector('.topbar .search'); s.value = '';"
      "s.dispatchEvent(new Event('input', {bubbles: true}));");
  // Ten saves, one after the other, each of the first row's item under a new title.
  const auto save = desktop.client->execute(
      "const done = arguments[arguments.length - 1];"
      "const bridge = window.webkit.messageHandlers.vault;"
      "const runs = [];"
      "const q = (v, f) => { const s = [...v].sort((a, b) => a - b);"
      "  return s[Math.min(s.length - 1, Math.floor(f * s.length))]; };"
      "const one = () => {"
      "  if (runs.length === 10) {"
      "    const of = (k) => runs.map((r) => r[k]);"
      "    return done({saves: runs.length,"
      "      shown: {median: q(of('shown'), 0.5), p95: q(of('shown'), 0.95)},"
      "      stall: {median: q(of('stall'), 0.5), most: Math.max(...of('stall'))},"
      "      reply: {median: q(of('reply'), 0.5)}}); }"
      // The first row's item, saved with a new title (and nothing else: this vault is the bench's).
      "  const item = {id: document.querySelector('.row').id.slice(4), t: 'login',"
      "                title: 'Аааа ' + Date.now() + ' ' + runs.length};"
      "  const t0 = performance.now(); let last = t0, stall = 0, replied = 0;"
      "  const probe = () => { const t = performance.now(); stall = Math.max(stall, t - last); "
      "last = t;"
      "    const row = document.querySelector('.row .row-title');"
      "    if (row && row.textContent === item.title) {"
      "      runs.push({reply: replied, shown: Math.round(t - t0), stall: Math.round(stall)});"
      "      return setTimeout(one, 100); }"
      "    setTimeout(probe, 0); };"
      "  bridge.postMessage({method: 'item.save', args: {item}}).then(() => {"
      "    replied = Math.round(performance.now() - t0); });"
      "  probe();"
      "};"
      "one();",
      true);
  std::cout << "saving one item until its row shows it, ten saves (ms; the longest the page "
               "could not answer meanwhile as stall): "
            << answer(save) << "\n";
  return 0;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) {
  int items = tainik::kSampleItems;
  if (argc > 1) {
    // A size that is not a whole number would otherwise be read as 0 items, and the run would
    // wait for a list that never comes.
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), items);
    if (error != std::errc() || end != text.data() + text.size() || items < 1) {
      std::cerr << "usage: app_timing [items]\n";
      return 2;
    }
  }
  return tainik::run(items);
}
