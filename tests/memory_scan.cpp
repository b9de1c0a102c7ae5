/*
 * Looks for copies of known secrets in a process's writable memory and, on x86-64, in its threads'
 * vector registers. The secrets arrive masked and are unmasked straight into a Scratch mapping, as
 * UTF-8 and as UTF-16; the rest of that mapping is the buffer for what is read from the process.
 * scan() clears the earlier findings and scanRegisters() adds to them, so scan() goes first when
 * both are wanted. copiesFound() then turns the findings into text.
 */
#include "tests/memory_scan.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tainik::testkit {
namespace {

// UTF-16LE of a masked UTF-8 text in the Basic Multilingual Plane.
std::size_t utf16(std::string_view masked8, unsigned char* out) {
  // Bytes are unmasked one at a time, so the plain text is assembled only in `out`, which needs up
  // to two bytes for each input byte. For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC,
  // stored as AC 20.
  std::size_t n = 0;
  for (std::size_t i = 0; i < masked8.size();) {
    const auto byte = [&](std::size_t k) {
      return static_cast<unsigned char>(masked8[i + k]) ^ kSecretMask;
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

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// The stretches of [begin, end) whose pages are in memory or in swap. The JavaScript engine's
// allocators reserve tens of gigabytes they never touch, and reading those through
// /proc/<pid>/mem would make the kernel walk every page of them. Everything when the page map
// cannot be read.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> residentRuns(int pagemap,
                                                                    std::uintptr_t begin,
                                                                    std::uintptr_t end) {
  // Without a page map the whole range is returned: slower to read, but nothing is left out.
  if (pagemap < 0) return {{begin, end}};
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs;
  // 65536 entries of 8 bytes: with 4 KiB pages, one read describes 256 MiB of addresses.
  std::vector<std::uint64_t> entries(1 << 16);
  for (std::uintptr_t page = begin; page < end;) {
    const std::size_t count = std::min<std::size_t>(entries.size(), (end - page) / kPage);
    // The page map has one 8-byte entry per page, indexed by page number: with 4 KiB pages,
    // address 0x7000 is page 7, at offset 56.
    const ssize_t got = ::pread(pagemap, entries.data(), count * sizeof(std::uint64_t),
                                static_cast<off_t>(page / kPage * sizeof(std::uint64_t)));
    // Runs gathered so far are dropped in favour of the full range, since the remaining pages are
    // unknown.
    if (got <= 0) return {{begin, end}};
    const std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < read; ++i, page += kPage) {
      // Bit 63 marks a page in memory and bit 62 one in swap.
      constexpr std::uint64_t kPresentOrSwapped = 3ull << 62;
      if ((entries[i] & kPresentOrSwapped) == 0) continue;
      // Neighbouring pages are joined: 0x1000, 0x2000 and 0x4000 become [0x1000, 0x3000) and
      // [0x4000, 0x5000).
      if (!runs.empty() && runs.back().second == page) {
        runs.back().second = page + kPage;
      } else {
        runs.emplace_back(page, page + kPage);
      }
    }
  }
  return runs;
}

// Where the stack of each of `pid`'s threads that waits in a system call is: the kernel shows
// its stack pointer to whoever may trace it.
std::vector<std::uintptr_t> threadStackPointers(pid_t pid) {
  std::vector<std::uintptr_t> found;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    // "number arg1 … arg6 sp pc", or "running".
    std::ifstream in(task.path() / "syscall");
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    // Number, six arguments, stack pointer and program counter make nine fields, with the stack
    // pointer at index 7. Threads that show fewer are left out, which costs only the "[thread
    // stack]" label: their memory is scanned all the same.
    if (fields.size() == 9) found.push_back(std::stoull(fields[7], nullptr, 16));
  }
  return found;
}

}  // namespace

std::string masked(std::string_view plain) {
  std::string out(plain);
  // XOR with a fixed mask undoes itself, so masking a masked text gives the plain one.
  for (char& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ kSecretMask);
  return out;
}

Scratch::Scratch() {
  // A mapping apart from the heap puts the needles and the buffer in one known address range,
  // which contains() can test when a process scans itself.
  void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<unsigned char*>(base);
}

Scratch::~Scratch() {
  // explicit_bzero, because the compiler may drop an ordinary memset of memory that is about to be
  // unmapped.
  explicit_bzero(base_, kSize);
  ::munmap(base_, kSize);
}

bool Scratch::contains(std::uintptr_t at) const {
  const auto begin = reinterpret_cast<std::uintptr_t>(base_);
  return at >= begin && at < begin + kSize;
}

MemoryScan::MemoryScan(const std::vector<std::pair<std::string, std::string>>& maskedSecrets) {
  // The first mebibyte is for needles, the rest for the read buffer. An ASCII secret of 20
  // characters takes 20 + 40 = 60 bytes, and together the secrets have to fit in that first part.
  unsigned char* at = scratch_.base_;
  for (const auto& [name, secret] : maskedSecrets) {
    for (std::size_t i = 0; i < secret.size(); ++i) {
      at[i] = static_cast<unsigned char>(secret[i]) ^ kSecretMask;
    }
    // The needle is a view into the scratch mapping, so no plain copy goes to the heap. It stays
    // valid as long as scratch_ does.
    needles_.push_back(
        {name + " (UTF-8)", std::string_view(reinterpret_cast<char*>(at), secret.size()), 0, {}});
    at += secret.size();
    const std::size_t wide = utf16(secret, at);
    needles_.push_back(
        {name + " (UTF-16)", std::string_view(reinterpret_cast<char*>(at), wide), 0, {}});
    at += wide;
  }
  buffer_ = scratch_.base_ + (1 << 20);
  bufferSize_ = Scratch::kSize - (1 << 20);
}

std::size_t MemoryScan::scan(pid_t pid) {
  const bool own = pid == ::getpid();
  std::size_t longest = 0;
  for (Needle& n : needles_) {
    longest = std::max(longest, n.bytes.size());
    n.copies = 0;
    n.where.clear();
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  // The kernel opens this file only to a process that may trace the target. The page map is
  // optional: a failed open is passed on as -1.
  if (mem < 0) throw std::system_error(errno, std::generic_category(), proc + "/mem");
  const int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  const std::vector<std::uintptr_t> stackPointers = threadStackPointers(pid);
  std::ifstream maps(proc + "/maps");
  std::string line;
  std::size_t scanned = 0;
  int refused = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    // The path is the rest of the line and may contain spaces. "7f10a000-7f10c000 rw-p 00000000
    // 00:00 0" has none, so the mapping is called "[anonymous]".
    std::getline(fields >> std::ws, path);
    // Mappings that are not both readable and writable, such as program code, are passed over.
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const std::size_t dash = range.find('-');
    const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    std::string name = path.empty() ? "[anonymous]" : path;
    for (const std::uintptr_t sp : stackPointers) {
      // Only unnamed mappings are relabelled; one that the kernel names keeps its name.
      if (sp >= begin && sp < end && path.empty()) name = "[thread stack]";
    }
    for (const auto& [from, to] : residentRuns(pagemap, begin, end)) {
      scanned += scanRange(mem, from, to, longest, own, name, begin, refused);
    }
  }
  if (pagemap >= 0) ::close(pagemap);
  ::close(mem);
  // If nothing could be read because access was refused, an empty result would look like a search
  // that found nothing, so it throws.
  if (scanned == 0 && refused > 0) {
    throw std::system_error(EPERM, std::generic_category(), proc + "/mem");
  }
  return scanned;
}

std::size_t MemoryScan::scanRange(int mem, std::uintptr_t begin, std::uintptr_t end,
                                  std::size_t longest, bool own, const std::string& name,
                                  std::uintptr_t mapping, int& refused) {
  std::size_t scanned = 0;
  // Chunks overlap by the longest needle, so a copy across a chunk's edge is still seen.
  const std::size_t step = bufferSize_ - longest;
  for (std::uintptr_t at = begin; at < end; at += step) {
    const std::size_t want = std::min<std::size_t>(bufferSize_, end - at);
    const ssize_t got = ::pread(mem, buffer_, want, static_cast<off_t>(at));
    if (got < 0 && (errno == EPERM || errno == EACCES)) ++refused;
    // Gives up on this run only; scan() goes on with the next.
    if (got <= 0) break;
    scanned += static_cast<std::size_t>(got);
    for (Needle& n : needles_) {
      const unsigned char* from = buffer_;
      const unsigned char* const stop = buffer_ + got;
      while (const void* hit = ::memmem(from, static_cast<std::size_t>(stop - from), n.bytes.data(),
                                        n.bytes.size())) {
        const auto* found = static_cast<const unsigned char*>(hit);
        const std::uintptr_t address = at + static_cast<std::uintptr_t>(found - buffer_);
        // Moving on by one byte lets overlapping matches count: "aa" occurs twice in "aaa".
        from = found + 1;
        // Seen already in the overlap of the previous chunk.
        if (at != begin && found - buffer_ < static_cast<std::ptrdiff_t>(longest)) continue;
        // In its own process the scan would otherwise find the needles themselves and the buffer
        // it reads into.
        if (own && scratch_.contains(address)) continue;
        ++n.copies;
        std::ostringstream place;
        // The offset counts from the start of the mapping, not of the resident run: a hit at
        // 0x14020 in a mapping that begins at 0x10000 is shown as +0x4020.
        place << name << " +0x" << std::hex << (address - mapping);
        n.where.push_back(place.str());
      }
    }
    if (static_cast<std::size_t>(got) < want) break;
  }
  return scanned;
}

int MemoryScan::scanRegisters(pid_t pid) {
  int threads = 0;
#if defined(__x86_64__)
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = std::stoi(task.path().filename().string());
    // PTRACE_SEIZE attaches without stopping the thread; PTRACE_INTERRUPT then stops it, and
    // registers can be read only from a stopped thread. The kernel does not let a process trace
    // its own threads, so pid must be another process.
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      if (errno == ESRCH) continue;  // ended meanwhile
      throw std::system_error(errno, std::generic_category(), "ptrace");
    }
    int status = 0;
    // __WALL makes waitpid accept threads that are not the leader of their process.
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 &&
        ::waitpid(tid, &status, __WALL) == tid) {
      // The whole extended state: SSE, AVX and AVX-512 registers as XSAVE lays them out.
      iovec state{buffer_, bufferSize_};
      // Reuses the scan buffer. The kernel sets iov_len to the size it wrote, which keeps the
      // search below off older bytes.
      if (::ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_X86_XSTATE), &state) == 0) {
        ++threads;
        const auto* bytes = static_cast<const unsigned char*>(state.iov_base);
        for (Needle& n : needles_) {
          // A register holds 16 to 64 bytes: a piece of a needle that long is a copy of it.
          const std::size_t piece = std::min<std::size_t>(n.bytes.size(), 16);
          for (std::size_t start = 0; start + piece <= n.bytes.size(); ++start) {
            if (::memmem(bytes, state.iov_len, n.bytes.data() + start, piece) != nullptr) {
              ++n.copies;
              n.where.push_back("a vector register of thread " + std::to_string(tid));
              // One finding per needle and thread is enough.
              break;
            }
          }
        }
      }
    }
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
  }
#else
  (void)pid;
#endif
  // Counts the threads whose registers were read; 0, as on other architectures, means none were
  // examined.
  return threads;
}

std::string MemoryScan::copiesFound() const {
  std::string out;
  for (const Needle& n : needles_) {
    // Needles without copies add nothing, so the text is empty when there are no findings. It
    // shows names and places, not the secrets.
    if (n.copies == 0) continue;
    out += n.name + " found at:";
    for (const std::string& w : n.where) out += "\n  " + w;
    out += "\n";
  }
  return out;
}

}  // namespace tainik::testkit
