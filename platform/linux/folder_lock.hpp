#pragma once

#include <filesystem>
#include <optional>

namespace tainik {

// Proof that this process alone uses a data folder: an exclusive flock() on <folder>/.lock,
// held for the life of the object (and dropped by the kernel if the process dies), so a second
// copy of the program cannot write the same vault. Move-only; any thread.
class FolderLock {
 public:
  // Creates the folder (mode 0700) if needed and takes the lock; nothing when the folder cannot
  // be made or another process holds the lock. Never waits.
  static std::optional<FolderLock> acquire(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tainik
