// tainik-bridge as a whole program with 10000 items: resident memory once unlocked (target: at
// most 80 MB) and the time from "vault.unlock" to its reply, key derivation included.
#include <chrono>
#include <fstream>
#include <iostream>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "tests/bridge_process.hpp"

namespace tainik {
namespace {

constexpr auto request = jsonObject;

// Returns the whole matching line, so the kernel's own label and unit get printed. If the process
// is gone or the key is absent, the result is the key with "?", and the benchmark carries on.
std::string memoryLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return line;
  }
  return key + " ?";
}

int run() {
  // Declared before the bridge so that it is destroyed after it: the directory must outlive the
  // process whose vault and settings are inside.
  TempDir tmp;
  // Nothing here creates this socket, so the bridge cannot reach the real session or system bus.
  const std::string none = "unix:path=" + (tmp / "none").string();
  BridgeProcess bridge({{"VAULT_SUPPORT", (tmp / "vault").string()},
                        {"HOME", tmp.path().string()},
                        {"XDG_CONFIG_HOME", (tmp / "config").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", none},
                        {"DBUS_SYSTEM_BUS_ADDRESS", none}});
  bridge.call("vault.create", request({{"password", kSamplePassword}}));
  const json::object imported =
      bridge.call("csv.import", request({{"text", json::string(sampleCsv())}}));
  std::cout << "imported: " << json::serialize(imported) << "\n";
  bridge.call("vault.lock");

  const auto start = std::chrono::steady_clock::now();
  bridge.call("vault.unlock", request({{"password", kSamplePassword}}));
  const auto unlocked = std::chrono::steady_clock::now();
  const json::object state = bridge.nextState();
  // Both times count from `start`, so their difference is the wait between the reply and the
  // event.
  const auto evented = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::cout << "unlock reply after " << ms(unlocked - start) << " ms, first state event ("
            << state.at("items").as_array().size() << " items) after " << ms(evented - start)
            << " ms; both include the key derivation and the 50 ms coalescing\n";
  // Read before `finish()`, while the process still has its /proc entry. VmHWM is the peak since
  // launch, so it also covers the import, whereas VmRSS is the current figure.
  std::cout << memoryLine(bridge.pid(), "VmRSS") << "\n"
            << memoryLine(bridge.pid(), "VmHWM") << "\n";
  return bridge.finish() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tainik

int main() { return tainik::run(); }
