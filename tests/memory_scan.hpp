#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tainik::testkit {

// The secrets a test looks for are kept XOR-masked in the test program and unmasked only inside
// a scratch mapping of its own, so that the test's own data and code hold no copy the scan would
// count.
inline constexpr unsigned char kSecretMask = 0x5a;

// `plain` masked; meant for constants, whose plain text then never exists in the program.
std::string masked(std::string_view plain);

// A private mapping for the unmasked needles and the scan's reading buffer.
class Scratch {
 public:
  static constexpr std::size_t kSize = 4 << 20;
  Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  bool contains(std::uintptr_t at) const;

 private:
  friend class MemoryScan;
  unsigned char* base_;
};

struct Needle {
  std::string name;
  std::string_view bytes;  // inside the scratch mapping
  int copies = 0;
  // Mapping and offset of each copy: a file's path, "[heap]" (the C library's main heap),
  // "[stack]" (the main thread's), "[thread stack]" or "[anonymous]" (every other mapping: other
  // threads' heaps, the script engine's).
  std::vector<std::string> where;
};

// Counts where secrets lie in a process's memory: every writable mapping read through
// /proc/<pid>/mem (heap, anonymous mappings, thread stacks, the main stack, libraries' data).
class MemoryScan {
 public:
  // Each secret is looked for in UTF-8 and in UTF-16LE (what ICU and JavaScript strings hold).
  // The secrets are masked and within the Basic Multilingual Plane.
  explicit MemoryScan(const std::vector<std::pair<std::string, std::string>>& maskedSecrets);

  // Reads `pid`'s writable mappings (this process's own leave the scratch mapping out) and sets
  // each needle's copies. Returns how many bytes were read; throws std::system_error when the
  // memory cannot be read at all (another process's, without the right to trace it).
  std::size_t scan(pid_t pid);

  // Looks in the vector registers of each of `pid`'s threads (another process's, stopped a
  // moment through ptrace) and adds their copies to the needles' count. A thread blocked in a
  // system call keeps them in the kernel, where a memory scan does not see them but a debugger or
  // a core dump does. Returns how many threads it read; throws std::system_error when it may
  // not trace them. x86-64 only: elsewhere it reads none.
  int scanRegisters(pid_t pid);

  std::vector<Needle>& needles() { return needles_; }
  // "name found at: …" for each needle with copies, one per line; empty when none has.
  std::string copiesFound() const;

 private:
  std::size_t scanRange(int mem, std::uintptr_t begin, std::uintptr_t end, std::size_t longest,
                        bool own, const std::string& name, std::uintptr_t mapping, int& refused);

  Scratch scratch_;
  std::vector<Needle> needles_;
  unsigned char* buffer_;
  std::size_t bufferSize_;
};

}  // namespace tainik::testkit
