#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.hpp"

namespace tainik {

// A file system in memory that fails on request, for testing what durable writes promise. It
// keeps two views: what a running program sees, and what would survive a power cut: a file's
// content once it was synced, a folder's names once the folder was synced. crash() goes back to
// the second. On top of that any operation can be made to fail with a chosen errno, the disk can
// be given a size (ENOSPC beyond it) and everything can be made read-only (EROFS).
// Folders are simplified: every folder exists once made, durably, and holds whatever is put in it.
class MemoryFileSystem final : public FileSystem {
 public:
  enum class Op {
    kRead,
    kMakeDirs,
    kCreate,
    kAppend,
    kSync,
    kRename,
    kLink,
    kRemove,
    kNames,
    kSyncDir
  };

  Read read(const std::filesystem::path& path) override;
  int makeDirs(const std::filesystem::path& dir) override;
  std::unique_ptr<Writer> createTemporary(const std::filesystem::path& dir, std::string_view prefix,
                                          int& error) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int remove(const std::filesystem::path& path) override;
  int names(const std::filesystem::path& dir, std::vector<std::string>& out) override;
  int syncDir(const std::filesystem::path& dir) override;

  // The next `times` calls of `op` fail with `error`; a negative count fails every call.
  void fail(Op op, int error, int times = 1);
  // The disk holds at most this many bytes of file content; nothing means no limit.
  void setCapacity(std::optional<std::size_t> bytes) { capacity_ = bytes; }
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Forgets every planned failure, the size and read-only.
  void heal();
  // What is left after a power cut: unsynced data and unsynced names are gone.
  void crash();

  // A file as it stands now, put there durably; its content; the names that exist, sorted.
  void put(const std::filesystem::path& path, std::string data);
  std::optional<std::string> contents(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> files() const;
  std::size_t calls(Op op) const;
  std::size_t used() const;

 private:
  struct Node {
    std::string data;
    std::string synced;
  };
  class MemoryWriter;

  // 0 unless a failure is planned for `op`, or the file system is read-only and `op` writes.
  int planned(Op op);
  std::set<const Node*> live() const;

  std::map<std::filesystem::path, std::shared_ptr<Node>> names_;
  std::map<std::filesystem::path, std::shared_ptr<Node>> durable_;
  std::set<std::filesystem::path> dirs_;
  std::vector<std::shared_ptr<Node>> open_;
  struct Plan {
    int error = 0;
    int times = 0;
  };
  std::map<Op, Plan> plans_;
  std::map<Op, std::size_t> calls_;
  std::optional<std::size_t> capacity_;
  bool readOnly_ = false;
  unsigned serial_ = 0;
};

}  // namespace tainik
