// After the vault locks, no copy of the master password or of an item's password is left in
// this process's memory. The test runs tainik-bridge's own plumbing in process (StreamBridge over
// pipes, the bridge, the engine, the GLib loop with its worker threads, the vault file in a temp
// folder), drives it as a user would, then reads every writable mapping of the process through
// /proc/self/mem and counts the copies.
//
// Why copies on stacks and in freed heap chunks cannot survive, so that the count is the same on
// every run and not a matter of luck:
// - Heap: every block that holds a secret comes from the wiping allocator (SecretString, JSON in
//   wiping storage, the vault's arena over it) or from ICU, whose allocator hooks wipe too. A
//   block is overwritten before free() sees it, so neither a freed chunk nor a chunk reused and
//   partly overwritten can hold one. Containers that grow free their old block the same way.
// - Inline buffers: a short SecretString lives inside its owner with no heap block; its
//   destructor wipes that buffer, wherever the owner is (a closure on the heap, a stack frame).
// - Stacks: the loop scrubs 256 KiB of stack below itself after every batch of tasks and every
//   timer, and each worker does after its job, before its thread ends and glibc keeps the stack
//   for the next thread. The bridge's reader thread scrubs its own after every read, before it
//   blocks for the next, and so does the test's driver thread before it looks. Whatever a
//   finished call left below the current frame is zeroed.
// - Registers: the same scrubs clear the vector registers, which keep the last bytes copied
//   through them and which the kernel writes to the stack whenever it delivers a signal.
// - I/O buffers: the reader wipes its read buffer after every read, and replies go to the pipe
//   with write(2), never through stdio's buffer.
// The needles themselves are kept XOR-masked in the program and unmasked only inside a scratch
// mapping of the test's own, which the scan leaves out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/secret_string.hpp"
#include "base/temp_dir.hpp"
#include "engine/engine.hpp"
#include "platform/file_settings.hpp"
#include "platform/linux/glib_loop.hpp"
#include "platform/memory/memory_platform.hpp"
#include "shell/bridge.hpp"
#include "shell/stream_bridge.hpp"
#include "tests/memory_scan.hpp"

namespace tainik {
namespace {

using testkit::kSecretMask;
using testkit::masked;
using testkit::MemoryScan;

// Cyrillic, so that normalisation (ICU, UTF-16 inside) has real work.
const std::string kMaster = masked("Мастер-пароль для проверки 2718");
const std::string kItemPass = masked("Пароль записи: q7#Zr!u1-W");
const std::string kBackupPass = masked("Пароль копии: Ёж-9f$Lw");

// Appends the unmasked secret to `out` byte by byte.
void appendUnmasked(SecretString& out, std::string_view secret) {
  for (char c : secret)
    out.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kSecretMask));
}

// One line from `fd`, in memory that is wiped; nothing at the end of the output.
std::optional<SecretString> readLine(int fd, SecretString& pending) {
  char byte;
  for (;;) {
    const std::size_t newline = pending.find('\n');
    if (newline != SecretString::npos) {
      SecretString line(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      return line;
    }
    const ssize_t n = ::read(fd, &byte, 1);
    if (n <= 0) return std::nullopt;
    pending.push_back(byte);
  }
}

// The user's side of the pipes: one request at a time, each waiting for its answer. Requests are
// built and answers (which hold items and the export) read in wiped memory only.
class Client {
 public:
  Client(int to, int from) : to_(to), from_(from) {}

  // Sends `method` with the arguments `argsBefore`, the unmasked `secret` and `argsAfter`, and
  // returns the answer's value (its JSON text) once it comes, or nothing when it was refused.
  std::optional<SecretString> call(std::string_view method, std::string_view argsBefore = "",
                                   const std::string* secret = nullptr,
                                   std::string_view argsAfter = "") {
    SecretString line("{\"id\":");
    line += std::to_string(++id_);
    line += ",\"body\":{\"method\":\"";
    line += method;
    line += "\",\"args\":{";
    line += argsBefore;
    if (secret != nullptr) appendUnmasked(line, *secret);
    line += argsAfter;
    line += "}}}\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      failures.push_back(std::string(method) + ": write failed");
      return std::nullopt;
    }
    const std::string prefix = "{\"id\":" + std::to_string(id_) + ",\"ok\":";
    while (auto reply = readLine(from_, pending_)) {
      if (!reply->starts_with("{\"id\":" + std::to_string(id_) + ",")) continue;  // an event
      if (!reply->starts_with(prefix)) break;
      return SecretString(
          std::string_view(*reply).substr(prefix.size(), reply->size() - prefix.size() - 1));
    }
    failures.push_back(std::string(method) + " was refused or not answered");
    return std::nullopt;
  }

  // Waits for the "state" event that shows the page an item.
  void waitForItems() {
    while (auto line = readLine(from_, pending_)) {
      if (line->starts_with("{\"event\":\"state\"") &&
          line->find("\"items\":[{") != SecretString::npos) {
        return;
      }
    }
    failures.push_back("no state event with the item");
  }

  // Everything up to the end of the output, so the bridge never blocks on a full pipe.
  void drain() {
    while (readLine(from_, pending_)) {
    }
  }

  std::vector<std::string> failures;

 private:
  int to_, from_;
  int id_ = 0;
  SecretString pending_;
};

// The vault of a user with one login, unlocked again after a lock: the passwords have gone
// through creation, unlocking and saving.
void openVaultWithAnItem(Client& client) {
  client.call("vault.create", "\"password\":\"", &kMaster, "\"");
  client.call("vault.lock");
  client.call("vault.unlock", "\"password\":\"", &kMaster, "\"");
  client.call("item.save",
              "\"item\":{\"t\":\"login\",\"title\":\"Почта\",\"user\":\"me\",\"pass\":\"",
              &kItemPass, "\"}");
  // The page is sent the new item with the next "state" event.
  client.waitForItems();
}

std::atomic<int> spilled{0};

// A thread blocked in a system call keeps its registers in the kernel, out of a scan's sight. A
// signal makes the kernel save them (all of the vector state, XSAVE) on the thread's stack for
// the handler, where they stay once it has returned, as they do after any signal: the next scan
// then sees what each thread's registers held. Threads that block the signal (GLib's own) are
// left alone.
void spillRegistersOfOtherThreads() {
  struct sigaction action {
  }, previous{};
  action.sa_handler = [](int) { spilled.fetch_add(1); };
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGURG, &action, &previous), 0);
  spilled = 0;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  int sent = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(task.path().filename().string());
    if (tid == self) continue;
    std::ifstream status(task.path() / "status");
    std::string field;
    unsigned long long blocked = 0;
    while (status >> field) {
      if (field == "SigBlk:") {
        status >> std::hex >> blocked;
        break;
      }
    }
    if ((blocked & (1ull << (SIGURG - 1))) != 0) continue;
    if (::syscall(SYS_tgkill, ::getpid(), tid, SIGURG) == 0) ++sent;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (spilled.load() < sent && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
  }
  EXPECT_EQ(spilled.load(), sent) << "threads that never took the signal";
  ::sigaction(SIGURG, &previous, nullptr);
}

class SecretsAfterLockTest : public ::testing::Test {
 protected:
  SecretsAfterLockTest() {
    setup_.environment["VAULT_SUPPORT"] = (tmp_ / "support").string();
    setup_.paths = AppPaths{"tainik", tmp_ / "data-home", tmp_ / "config-home", tmp_ / "res"};
    setup_.computerName = "test";
    setup_.iconFetch = [](const std::string&, std::size_t) { return std::optional<std::string>(); };
  }

  // Runs the bridge's plumbing on this thread's loop while `drive` speaks to it from a thread of
  // its own; then ends the input and waits until everything has been answered and torn down.
  void run(const std::function<void(Client&)>& drive) {
    int toBridge[2], fromBridge[2];
    ASSERT_EQ(::pipe2(toBridge, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromBridge, O_CLOEXEC), 0);

    GlibLoop loop;
    MemorySecretStore secrets(loop);
    MemoryClipboard clipboard;
    FixedQrReader qr;
    ManualSessionSignals signals;
    const std::filesystem::path configHome = setup_.paths.configHome;
    Engine engine(EngineServices{loop, secrets, clipboard, qr, signals,
                                 [&](const std::string& suite) {
                                   return std::make_unique<FileSettings>(configHome / suite /
                                                                         "settings.json");
                                 }},
                  setup_);
    Bridge::Host host;
    host.chooseImage = [](const json::object&, auto chosen) { chosen(std::nullopt); };
    host.theme = [](bool) {};
    Bridge bridge(engine, loop, host);
    // The plumbing closes neither end: the test owns the descriptors.
    auto stream = std::make_unique<StreamBridge>(engine, loop, bridge, toBridge[0], fromBridge[1],
                                                 [&loop] { loop.quit(); });
    std::vector<std::string> failures;
    std::thread driver([&] {
      {
        Client client(toBridge[1], fromBridge[0]);
        drive(client);
        ::close(toBridge[1]);
        client.drain();
        failures = std::move(client.failures);
      }
      scrubStack();
    });

    engine.start();
    stream->start();
    loop.run();
    // The loop quits once input ended and everything is answered; closing the output ends the
    // driver's draining.
    stream.reset();
    engine.changed = [] {};
    ::close(fromBridge[1]);
    driver.join();
    ::close(toBridge[0]);
    ::close(fromBridge[0]);
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(engine.vault.locked());
  }

  TempDir tmp_;
  EngineSetup setup_;
};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps locals in heap-allocated fake frames that no stack scrub reaches, and
// reserves terabytes of shadow memory that the scan would have to read: the promise is about the
// program as it ships.
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "not meaningful under AddressSanitizer"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST_F(SecretsAfterLockTest, NoCopyOfAPasswordRemainsAfterLock) {
  SKIP_UNDER_ASAN();
  run([](Client& client) {
    openVaultWithAnItem(client);
    client.call("state");
    client.call("csv.export");
    client.call("vault.lock");
  });

  MemoryScan scan({{"master password", kMaster}, {"item password", kItemPass}});
  scrubStack();  // what unmasking the needles left in registers
  const std::size_t scanned = scan.scan(::getpid());
  EXPECT_GT(scanned, std::size_t{1} << 20) << "the scan read hardly anything";
  EXPECT_EQ(scan.copiesFound(), "");

  // The scan itself finds what is there: one copy put on the heap the ordinary way.
  auto* planted = new std::string(scan.needles()[0].bytes);
  scan.scan(::getpid());
  EXPECT_EQ(scan.needles()[0].copies, 1);
  explicit_bzero(planted->data(), planted->size());
  delete planted;
}

// The same while tainik-bridge still runs: its reader thread waits in read() for the next line,
// after many shorter lines have gone through it since the one with the password, and after one
// that carried a backup's password.
TEST_F(SecretsAfterLockTest, TheReaderKeepsNoLineWhileItWaitsForTheNext) {
  SKIP_UNDER_ASAN();
  run([](Client& client) {
    openVaultWithAnItem(client);
    for (int i = 0; i < 40; ++i) client.call("totp.codes");
    std::optional<SecretString> backup =
        client.call("backup.export", "\"password\":\"", &kBackupPass, "\"");
    if (!backup) return;
    SecretString text("\"text\":");
    text += *backup;
    text += ",\"password\":\"";
    backup->wipeAll();
    client.call("backup.import", text, &kBackupPass, "\"");
    text.wipeAll();
    client.call("vault.lock");

    MemoryScan scan({{"master password", kMaster},
                     {"item password", kItemPass},
                     {"backup password", kBackupPass}});
    scrubStack();
    EXPECT_GT(scan.scan(::getpid()), std::size_t{1} << 20);
    EXPECT_EQ(scan.copiesFound(), "") << "on the stacks as they are";
    spillRegistersOfOtherThreads();
    scan.scan(::getpid());
    EXPECT_EQ(scan.copiesFound(), "") << "in the registers";
  });
}

}  // namespace
}  // namespace tainik
