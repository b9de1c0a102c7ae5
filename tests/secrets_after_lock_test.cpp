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
//   for the next thread. The bridge's reader thread scrubs its own when input ends, and so does
//   the test's driver thread. Whatever a finished call left below the current frame is zeroed.
// - I/O buffers: the reader wipes its read buffer after every read, and replies go to the pipe
//   with write(2), never through stdio's buffer.
// The needles themselves are kept XOR-masked in the program and unmasked only inside a scratch
// mapping of the test's own, which the scan leaves out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/secret_string.hpp"
#include "base/temp_dir.hpp"
#include "base/wiping_resource.hpp"
#include "engine/engine.hpp"
#include "platform/file_settings.hpp"
#include "platform/linux/glib_loop.hpp"
#include "platform/memory/memory_platform.hpp"
#include "shell/bridge.hpp"
#include "shell/stream_bridge.hpp"

namespace tainik {
namespace {

constexpr unsigned char kMask = 0x5a;

// The two secrets, masked. Cyrillic, so that normalisation (ICU, UTF-16 inside) has real work.
std::string masked(std::string_view plain) {
  std::string out(plain);
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kMask);
  return out;
}
const std::string kMaster = masked("Мастер-пароль для проверки 2718");
const std::string kItemPass = masked("Пароль записи: q7#Zr!u1-W");

// Appends the unmasked secret to `out` byte by byte.
void appendUnmasked(SecretString& out, std::string_view secret) {
  for (char c : secret) out.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kMask));
}

// A private mapping for the needles and the scan's reading buffer: matches inside it are the
// test's own.
class Scratch {
 public:
  static constexpr std::size_t kSize = 4 << 20;
  Scratch() {
    base_ = static_cast<unsigned char*>(
        ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
  }
  ~Scratch() {
    explicit_bzero(base_, kSize);
    ::munmap(base_, kSize);
  }
  bool contains(std::uintptr_t at) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(base_);
    return at >= begin && at < begin + kSize;
  }
  unsigned char* base() { return base_; }

 private:
  unsigned char* base_;
};

struct Needle {
  std::string name;
  std::string_view bytes;  // inside the scratch mapping
  int copies = 0;
  std::vector<std::string> where;
};

// UTF-16LE of a UTF-8 text in the Basic Multilingual Plane (all the secrets here are).
std::size_t utf16(std::string_view masked8, unsigned char* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < masked8.size();) {
    const auto byte = [&](std::size_t k) {
      return static_cast<unsigned char>(masked8[i + k]) ^ kMask;
    };
    unsigned code;
    if (byte(0) < 0x80) {
      code = byte(0);
      i += 1;
    } else if (byte(0) < 0xe0) {
      code = ((byte(0) & 0x1fu) << 6) | (byte(1) & 0x3fu);
      i += 2;
    } else {
      code = ((byte(0) & 0x0fu) << 12) | ((byte(1) & 0x3fu) << 6) | (byte(2) & 0x3fu);
      i += 3;
    }
    out[n++] = static_cast<unsigned char>(code & 0xff);
    out[n++] = static_cast<unsigned char>(code >> 8);
  }
  return n;
}

// Reads every writable mapping of this process and counts where each needle occurs, leaving the
// scratch mapping out. Returns how many bytes were read.
std::size_t scanOwnMemory(Scratch& scratch, std::vector<Needle>& needles, unsigned char* buffer,
                          std::size_t bufferSize) {
  std::size_t longest = 0;
  for (const Needle& n : needles) longest = std::max(longest, n.bytes.size());
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) throw std::runtime_error("cannot open /proc/self/mem");
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::size_t scanned = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const std::size_t dash = range.find('-');
    std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // Chunks overlap by the longest needle, so a copy across a chunk's edge is still seen.
    const std::size_t step = bufferSize - longest;
    for (std::uintptr_t at = begin; at < end; at += step) {
      const std::size_t want = std::min<std::size_t>(bufferSize, end - at);
      const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      scanned += static_cast<std::size_t>(got);
      for (Needle& n : needles) {
        const unsigned char* from = buffer;
        const unsigned char* const stop = buffer + got;
        while (const void* hit = ::memmem(from, static_cast<std::size_t>(stop - from),
                                          n.bytes.data(), n.bytes.size())) {
          const auto* found = static_cast<const unsigned char*>(hit);
          const std::uintptr_t address = at + static_cast<std::uintptr_t>(found - buffer);
          from = found + 1;
          // Seen already in the overlap of the previous chunk.
          if (at != begin && found - buffer < static_cast<std::ptrdiff_t>(longest)) continue;
          if (scratch.contains(address)) continue;
          ++n.copies;
          std::ostringstream place;
          place << (path.empty() ? "[anonymous]" : path) << " +0x" << std::hex << (address - begin);
          n.where.push_back(place.str());
        }
      }
      if (static_cast<std::size_t>(got) < want) break;
    }
  }
  ::close(mem);
  return scanned;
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

class SecretsAfterLockTest : public ::testing::Test {
 protected:
  SecretsAfterLockTest() {
    setup_.environment["VAULT_SUPPORT"] = (tmp_ / "support").string();
    setup_.paths = AppPaths{"tainik", tmp_ / "data-home", tmp_ / "config-home", tmp_ / "res"};
    setup_.computerName = "test";
    setup_.iconFetch = [](const std::string&, std::size_t) { return std::optional<std::string>(); };
  }

  TempDir tmp_;
  EngineSetup setup_;
};

TEST_F(SecretsAfterLockTest, NoCopyOfAPasswordRemainsAfterLock) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps locals in heap-allocated fake frames that no stack scrub reaches, and
  // reserves terabytes of shadow memory that the scan would have to read: the promise is about
  // the program as it ships.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  int toBridge[2], fromBridge[2];
  ASSERT_EQ(::pipe2(toBridge, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromBridge, O_CLOEXEC), 0);

  GlibLoop loop;
  MemorySecretStore secrets(loop);
  MemoryClipboard clipboard;
  FixedQrReader qr;
  ManualSessionSignals signals;
  const std::filesystem::path configHome = setup_.paths.configHome;
  Engine engine(
      EngineServices{loop, secrets, clipboard, qr, signals,
                     [&](const std::string& suite) {
                       return std::make_unique<FileSettings>(configHome / suite / "settings.json");
                     }},
      setup_);
  Bridge::Host host;
  host.chooseImage = [](const json::object&, auto chosen) { chosen(std::nullopt); };
  host.theme = [](bool) {};
  Bridge bridge(engine, loop, host);
  // The plumbing closes neither end: the test owns the descriptors.
  auto stream = std::make_unique<StreamBridge>(engine, loop, bridge, toBridge[0], fromBridge[1],
                                               [&loop] { loop.quit(); });

  // What the user does, one request at a time, each waiting for its answer. The driver builds
  // requests and reads answers (which hold items and the export) in wiped memory only.
  std::vector<std::string> failures;
  std::thread driver([&] {
    {
      SecretString pending;
      int id = 0;
      const auto call = [&](std::string_view method, std::string_view argsBefore,
                            const std::string* secret, std::string_view argsAfter) {
        SecretString line("{\"id\":");
        line += std::to_string(++id);
        line += ",\"body\":{\"method\":\"";
        line += method;
        line += "\",\"args\":{";
        line += argsBefore;
        if (secret != nullptr) appendUnmasked(line, *secret);
        line += argsAfter;
        line += "}}}\n";
        if (::write(toBridge[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
          failures.push_back(std::string(method) + ": write failed");
          return;
        }
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        while (auto reply = readLine(fromBridge[0], pending)) {
          if (!reply->starts_with(prefix)) continue;  // an event, or another reply
          if (!reply->starts_with(prefix + "\"ok\":")) {
            failures.push_back(std::string(method) + " was refused");
          }
          return;
        }
        failures.push_back(std::string(method) + ": no answer");
      };
      call("vault.create", "\"password\":\"", &kMaster, "\"");
      call("vault.lock", "", nullptr, "");
      call("vault.unlock", "\"password\":\"", &kMaster, "\"");
      call("item.save", "\"item\":{\"t\":\"login\",\"title\":\"Почта\",\"user\":\"me\",\"pass\":\"",
           &kItemPass, "\"}");
      // The page is sent the new item with the next "state" event.
      bool shown = false;
      while (auto line = readLine(fromBridge[0], pending)) {
        if (line->starts_with("{\"event\":\"state\"") &&
            line->find("\"items\":[{") != SecretString::npos) {
          shown = true;
          break;
        }
      }
      if (!shown) failures.push_back("no state event with the item");
      call("state", "", nullptr, "");
      call("csv.export", "", nullptr, "");
      call("vault.lock", "", nullptr, "");
    }
    ::close(toBridge[1]);
    // Drain what is left (the last events) so the bridge never blocks on a full pipe.
    SecretString rest;
    while (readLine(fromBridge[0], rest)) {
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

  Scratch scratch;
  unsigned char* at = scratch.base();
  std::vector<Needle> needles;
  for (const auto& [name, secret] :
       {std::pair{"master password", &kMaster}, std::pair{"item password", &kItemPass}}) {
    for (std::size_t i = 0; i < secret->size(); ++i) {
      at[i] = static_cast<unsigned char>((*secret)[i]) ^ kMask;
    }
    needles.push_back({std::string(name) + " (UTF-8)",
                       std::string_view(reinterpret_cast<char*>(at), secret->size()),
                       0,
                       {}});
    at += secret->size();
    const std::size_t wide = utf16(*secret, at);
    needles.push_back({std::string(name) + " (UTF-16)",
                       std::string_view(reinterpret_cast<char*>(at), wide),
                       0,
                       {}});
    at += wide;
  }
  const std::size_t scanned =
      scanOwnMemory(scratch, needles, scratch.base() + (1 << 20), Scratch::kSize - (1 << 20));
  EXPECT_GT(scanned, std::size_t{1} << 20) << "the scan read hardly anything";
  for (const Needle& n : needles) {
    std::string where;
    for (const std::string& w : n.where) where += "\n  " + w;
    EXPECT_EQ(n.copies, 0) << n.name << " found at:" << where;
  }

  // The scan itself finds what is there: one copy put on the heap the ordinary way.
  auto* planted = new std::string(needles[0].bytes);
  for (Needle& n : needles) n.copies = 0;
  scanOwnMemory(scratch, needles, scratch.base() + (1 << 20), Scratch::kSize - (1 << 20));
  EXPECT_EQ(needles[0].copies, 1);
  explicit_bzero(planted->data(), planted->size());
  delete planted;
}

}  // namespace
}  // namespace tainik
