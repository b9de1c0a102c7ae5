#pragma once

#include <filesystem>
#include <optional>

namespace tainik {

// Proof that this process alone uses a data folder: an exclusive flock() on <folder>/.lock,
// held for the life of the object (and dropped by the kernel if the process dies), so a second
// copy of the program cannot write the same vault. Move-only; any thread.
//
// A folder on read-only media (or one this user may not write) is still locked, through a
// read-only descriptor of .lock, or of the folder itself when there is no .lock; the lock then
// says so, and every write of the vault fails with its own message.
class FolderLock {
 public:
  enum class Refusal {
    kInUse,         // another process holds the lock
    kCannotCreate,  // the folder is missing and cannot be made, or cannot be opened at all
  };

  // Creates the folder (mode 0700) if needed, takes the lock and narrows a folder of this user's
  // that others may read or enter to 0700; nothing, with the reason in
  // `why` when given, when that fails. Never waits.
  static std::optional<FolderLock> acquire(const std::filesystem::path& folder,
                                           Refusal* why = nullptr);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // The folder could not be opened for writing: the vault can be read, not changed.
  bool readOnly() const { return readOnly_; }

 private:
  FolderLock(int fd, bool readOnly) : fd_(fd), readOnly_(readOnly) {}
  int fd_ = -1;
  bool readOnly_ = false;
};

}  // namespace tainik
