// How tainik-bridge grows with the vault, as a whole program: for each size given (10000, 50000
// and 100000 items by default) the import, a start while locked, an unlock, one saved edit and a
// lock, each timed from the request to its reply and to the state event it causes, with CPU time,
// page faults and memory read from /proc; and how long a request waits behind a backup.
//   build/bin/vault_scale [items ...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/temp_dir.hpp"
#include "bench/sample_vault.hpp"
#include "tests/bridge_process.hpp"
#include "vault/crypto.hpp"

namespace tainik {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time in ms and minor page faults of a process, from /proc/PID/stat.
struct Usage {
  double cpuMs = 0;
  long faults = 0;
};

Usage usage(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long values[16] = {};
  for (int i = 0; i < 13 && rest >> field; ++i) {
    if (i >= 7) values[i] = std::stol(field);  // minflt is the 10th field, utime the 14th
  }
  const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {static_cast<double>(values[11] + values[12]) * tick, values[7]};
}

// VmRSS or VmHWM in MiB.
double memoryMiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// "median ms (least-most)" of several runs.
std::string spread(const std::vector<double>& v) {
  const auto [least, most] = std::ranges::minmax(v);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", median(v), least, most);
  return text;
}

// Times from a request to its reply and to the next state event, reading raw lines so that the
// bench's own parsing of a large snapshot is not counted.
struct Timed {
  double replyMs = 0;
  double eventMs = 0;
  std::string reply;
  std::string event;
};

std::string& readerLine() {
  static std::string line;
  return line;
}

// Room for the largest line of a vault of `items` (a state event takes ~450 bytes an item),
// touched before anything is timed: the reader's own line, and the room to give the next bridge
// (BridgeProcess::readThrough).
std::string prepareReader(int items) {
  // A backup's reply, base64 of the items' text in a JSON string, takes ~1000 bytes an item.
  const std::size_t bytes = static_cast<std::size_t>(items) * 1200 + (1 << 20);
  std::string& line = readerLine();
  line.resize(std::max(line.size(), bytes));
  line.clear();
  std::string room(bytes, ' ');
  room.clear();
  return room;
}

Timed timed(BridgeProcess& bridge, int id, const std::string& method, const json::object& args,
            bool waitEvent) {
  json::object body{{"method", method}, {"args", args}};
  json::object request{{"id", id}, {"body", body}};
  const auto start = Clock::now();
  bridge.send(json::serialize(request));
  Timed t;
  const std::string replyStart = "{\"id\":" + std::to_string(id) + ",";
  // The lines are read into memory the reader touched beforehand (see prepareReader) and copied
  // out after the clock is read.
  std::string& line = readerLine();
  while (t.reply.empty() || (waitEvent && t.event.empty())) {
    if (!bridge.readLine(line, 120)) {
      throw std::runtime_error("no answer to " + method + ": " + bridge.errorOutput());
    }
    if (line.starts_with("{\"event\"")) {
      if (t.event.empty()) {
        t.eventMs = msSince(start);
        t.event = line;
      }
    } else if (line.starts_with(replyStart)) {
      t.replyMs = msSince(start);
      t.reply = line;
    }
  }
  return t;
}

std::map<std::string, std::string> environment(const TempDir& tmp) {
  const std::string none = "unix:path=" + (tmp / "none").string();
  return {{"VAULT_SUPPORT", (tmp / "vault").string()},
          {"HOME", tmp.path().string()},
          {"XDG_CONFIG_HOME", (tmp / "config").string()},
          {"DBUS_SESSION_BUS_ADDRESS", none},
          {"DBUS_SYSTEM_BUS_ADDRESS", none}};
}

// The file's text from a backup.export reply line.
std::string backupText(const std::string& reply) {
  const json::value parsed = json::parse(reply);
  for (const auto& member : parsed.as_object()) {
    if (member.value().is_string()) return std::string(member.value().get_string());
  }
  throw std::runtime_error("backup.export gave no file");
}

// The floor's other half: AES-GCM over as many bytes as a backup's payload, the best of three.
double sealMs(std::size_t bytes) {
  const Crypto::Key key = Crypto::key(kSamplePassword, Bytes(16, 3), 1000);
  Crypto::Cipher cipher(key);
  const Bytes plain(bytes, 'x');
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    (void)cipher.seal(plain, "bench");
    runs.push_back(msSince(start));
  }
  return *std::ranges::min_element(runs);
}

// A backup restored into fresh empty vaults, from the request to its reply: three runs.
std::vector<double> importRuns(const std::string& file) {
  std::vector<double> runs;
  for (int round = 0; round < 3; ++round) {
    TempDir tmp;
    std::string room = prepareReader(static_cast<int>(file.size() / 400));
    BridgeProcess bridge(environment(tmp));
    bridge.readThrough(std::move(room));
    int id = 1;
    timed(bridge, ++id, "vault.create", {{"password", kSamplePassword}}, false);
    // By path, as a large vault's backup is longer than a request line may be.
    const std::filesystem::path path = tmp / "backup.json";
    std::ofstream(path, std::ios::binary) << file;
    const Timed restored = timed(bridge, ++id, "backup.import",
                                 {{"path", path.string()}, {"password", kSamplePassword}}, false);
    if (restored.reply.find("\"added\"") == std::string::npos) {
      throw std::runtime_error("backup.import failed: " + restored.reply);
    }
    runs.push_back(restored.replyMs);
    bridge.finish(120);
  }
  return runs;
}

// Eight cycles of an unlock followed by a lock, each lock timed to its reply and its state event,
// and the growth of peak memory over them.
void lockCycles(BridgeProcess& bridge) {
  static int id = 900000;
  const double peakBefore = memoryMiB(bridge.pid(), "VmHWM");
  std::vector<double> replies, events;
  for (int round = 0; round < 8; ++round) {
    const Timed locked = timed(bridge, ++id, "vault.lock", {}, true);
    replies.push_back(locked.replyMs);
    events.push_back(locked.eventMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timed(bridge, ++id, "vault.unlock", {{"password", kSamplePassword}}, true);
  }
  std::printf(
      "lock after an unlock, 8 cycles: reply %s, event %s (most %.0f); peak memory %+.0f MiB\n",
      spread(replies).c_str(), spread(events).c_str(), *std::ranges::max_element(events),
      memoryMiB(bridge.pid(), "VmHWM") - peakBefore);
}

void measure(int items, double derivationMs) {
  TempDir tmp;
  int id = 1000;
  std::cout << "== " << items << " items\n";
  {
    std::string room = prepareReader(items);
    BridgeProcess bridge(environment(tmp));
    bridge.readThrough(std::move(room));
    timed(bridge, ++id, "vault.create", {{"password", kSamplePassword}}, false);
    const std::string csv = sampleCsv(items);
    const Usage before = usage(bridge.pid());
    const Timed imported = timed(bridge, ++id, "csv.import", {{"text", csv}}, false);
    const Usage after = usage(bridge.pid());
    std::printf("import of %d rows: %.0f ms (cpu %.0f), peak %.0f MiB\n", items, imported.replyMs,
                after.cpuMs - before.cpuMs, memoryMiB(bridge.pid(), "VmHWM"));
    bridge.finish(120);
  }
  std::printf(
      "vault file: %.1f MiB\n",
      static_cast<double>(std::filesystem::file_size(tmp / "vault/vault.json")) / 1048576.0);

  // A start and an unlock take a few hundred milliseconds of a busy two-core machine, where one
  // run can be off by half: each is the median of several fresh starts, with their range.
  constexpr int kStarts = 5;
  std::vector<double> starts, startCpu, unlockReplies, unlockEvents, unlockCpu, unlockFaults;
  std::unique_ptr<BridgeProcess> kept;
  double lockedMiB = 0;
  double unlockedMiB = 0;
  Timed unlocked;
  for (int round = 0; round < kStarts; ++round) {
    if (kept) kept->finish(120);
    kept.reset();
    std::string room = prepareReader(items);
    const auto spawned = Clock::now();
    kept = std::make_unique<BridgeProcess>(environment(tmp));
    BridgeProcess& bridge = *kept;
    bridge.readThrough(std::move(room));
    timed(bridge, ++id, "state", {}, false);
    starts.push_back(msSince(spawned));
    const Usage started = usage(bridge.pid());
    startCpu.push_back(started.cpuMs);
    lockedMiB = memoryMiB(bridge.pid(), "VmRSS");
    unlocked = timed(bridge, ++id, "vault.unlock", {{"password", kSamplePassword}}, true);
    const Usage afterUnlock = usage(bridge.pid());
    unlockedMiB = memoryMiB(bridge.pid(), "VmRSS");
    unlockReplies.push_back(unlocked.replyMs);
    unlockEvents.push_back(unlocked.eventMs - derivationMs);
    unlockCpu.push_back(afterUnlock.cpuMs - started.cpuMs);
    unlockFaults.push_back(static_cast<double>(afterUnlock.faults - started.faults));
  }
  BridgeProcess& bridge = *kept;
  std::printf("start, locked, to first reply: %s (cpu %.0f), rss %.0f MiB\n",
              spread(starts).c_str(), median(startCpu), lockedMiB);
  std::printf(
      "unlock: reply %s; first state event minus key derivation (%.0f) %s (cpu %.0f, page faults "
      "%.0f)\n",
      spread(unlockReplies).c_str(), derivationMs, spread(unlockEvents).c_str(), median(unlockCpu),
      median(unlockFaults));

  // One edit of the first item, saved three times; the median of each figure.
  const json::value snapshot = json::parse(unlocked.event);
  json::object item = snapshot.at("payload").at("items").at(0).as_object();
  std::vector<double> replies, events, cpu, faults;
  for (int round = 0; round < 3; ++round) {
    item["title"] = "edited " + std::to_string(round);
    const Usage before = usage(bridge.pid());
    const Timed saved = timed(bridge, ++id, "item.save", {{"item", item}}, true);
    const Usage after = usage(bridge.pid());
    replies.push_back(saved.replyMs);
    events.push_back(saved.eventMs);
    cpu.push_back(after.cpuMs - before.cpuMs);
    faults.push_back(static_cast<double>(after.faults - before.faults));
  }
  std::printf("save one edit: reply %.0f ms, event %.0f ms (cpu %.0f), page faults %.0f\n",
              median(replies), median(events), median(cpu), median(faults));
  const double peakMiB = memoryMiB(bridge.pid(), "VmHWM");

  // A backup is made on workers: a request sent right behind it is answered as if there were
  // none. The median of three.
  std::vector<double> gens, backups;
  std::string backupFile;  // the first round's reply line
  for (int round = 0; round < 3; ++round) {
    const int backupId = ++id;
    const int genId = ++id;
    json::object backup{{"method", "backup.export"}, {"args", {{"password", kSamplePassword}}}};
    json::object gen{{"method", "gen"}, {"args", json::object()}};
    const auto start = Clock::now();
    bridge.send(json::serialize(json::object{{"id", backupId}, {"body", backup}}));
    bridge.send(json::serialize(json::object{{"id", genId}, {"body", gen}}));
    double genMs = 0;
    double backupMs = 0;
    std::string& line = readerLine();
    while (genMs == 0 || backupMs == 0) {
      if (!bridge.readLine(line, 120)) throw std::runtime_error("no answer to backup.export");
      if (line.starts_with("{\"id\":" + std::to_string(genId) + ",")) genMs = msSince(start);
      if (line.starts_with("{\"id\":" + std::to_string(backupId) + ",")) backupMs = msSince(start);
    }
    gens.push_back(genMs);
    backups.push_back(backupMs);
    if (backupFile.empty()) backupFile = line;
    // Tens of megabytes of reply are wiped and freed once written: not the next round's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf("gen sent right behind backup.export: reply %.1f ms (the backup's %.0f ms)\n",
              median(gens), median(backups));
  backupFile = backupText(backupFile);
  const double floorMs = derivationMs + sealMs(backupFile.size() * 3 / 4);
  std::printf("backup.export: %s, %.2fx its floor (key derivation and AES-GCM: %.0f ms)\n",
              spread(backups).c_str(), median(backups) / floorMs, floorMs);
  const std::vector<double> imports = importRuns(backupFile);
  std::printf("backup.import into an empty vault: %s, %.2fx the floor\n", spread(imports).c_str(),
              median(imports) / floorMs);
  lockCycles(bridge);

  timed(bridge, ++id, "vault.lock", {}, true);
  // The event's buffer is given back right after it is written: let the bridge get there.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double afterLockMiB = memoryMiB(bridge.pid(), "VmRSS");
  std::printf(
      "memory unlocked %.0f MiB, peak %.0f MiB; after lock %.0f MiB (%.2fx the locked %.0f MiB)\n",
      unlockedMiB, peakMiB, afterLockMiB, afterLockMiB / lockedMiB, lockedMiB);
  bridge.finish(120);
}

int run(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures so far survive a failed run
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 50000, 100000};
  const Bytes salt(16, 7);
  const auto start = Clock::now();
  (void)Crypto::key(kSamplePassword, salt, Crypto::kIterations);
  const double derivationMs = msSince(start);
  std::printf("key derivation here: %.0f ms\n", derivationMs);
  for (const int n : sizes) measure(n, derivationMs);
  return 0;
}

}  // namespace
}  // namespace tainik

int main(int argc, char** argv) { return tainik::run(argc, argv); }
