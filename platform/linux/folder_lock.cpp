#include "platform/linux/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file.hpp"

namespace tainik {
namespace {

bool cannotWrite(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// A folder made by an older version, by hand or by another program may let others list it: the
// file names alone tell which sites have icons cached and when the vault was last written.
// Only a folder of our own is changed; on read-only media the change fails and nothing is lost.
void keepToOwner(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) {
    ::fchmod(fd, 0700);
  }
  ::close(fd);
}

}  // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, Refusal* why) {
  const auto refuse = [why](Refusal reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (!makePrivateDirs(folder)) return refuse(Refusal::kCannotCreate);
  const auto file = folder / ".lock";
  bool readOnly = false;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && cannotWrite(errno)) {
    // flock() needs no write access. Every process on the same read-only folder makes the same
    // choice of what to lock, so they still keep each other out.
    readOnly = true;
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return refuse(Refusal::kCannotCreate);
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd);
    return refuse(Refusal::kInUse);
  }
  if (!readOnly) keepToOwner(folder);
  return FolderLock(fd, readOnly);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readOnly_(other.readOnly_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    readOnly_ = other.readOnly_;
  }
  return *this;
}

// Closing the only descriptor of the open file releases the lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tainik
