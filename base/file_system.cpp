#include "base/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tainik {
namespace {

// Must follow the failed call directly, before another call can change errno. EIO stands in for a
// zero errno, since 0 would read as success.
int lastError() { return errno != 0 ? errno : EIO; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // The descriptor is forgotten before the call, so closing again, by hand or in the destructor,
  // does nothing and returns 0. Even a failed close is not repeated: the number may already belong
  // to another file.
  int close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : lastError();
  }

 private:
  int fd_;
};

class PosixWriter final : public FileSystem::Writer {
 public:
  PosixWriter(int fd, std::filesystem::path path) : fd_(fd) { path_ = std::move(path); }

  int append(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      // write() may take only part of the data, as when the disk is nearly full; the loop goes on
      // with the rest, and the next call brings the error.
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  int sync() override { return ::fsync(fd_.get()) == 0 ? 0 : lastError(); }
  int close() override { return fd_.close(); }

 private:
  Fd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Read read(const std::filesystem::path& path) override {
    Read out;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {lastError(), {}};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {lastError(), {}};
    if (S_ISDIR(st.st_mode)) return {EISDIR, {}};
    if (!S_ISREG(st.st_mode)) return {EINVAL, {}};
    out.data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // For an unchanged file of 10 bytes the first read fills the buffer, which then grows to
    // 65546; the next read returns 0 and the text is cut back to 10. Without the growth, a read
    // into no space would also return 0 and hide added data.
    for (;;) {
      if (done == out.data.size()) out.data.resize(out.data.size() + 65536);  // it grew meanwhile
      const ssize_t n = ::read(fd.get(), out.data.data() + done, out.data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {lastError(), {}};
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.data.resize(done);
    return out;
  }

  int readPieces(const std::filesystem::path& path,
                 const std::function<void(std::string_view piece)>& piece) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return lastError();
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    // One block, used again and again: its pages are touched once. No larger than the file (and
    // a byte, so that the read that finds the end needs no second round): most files are small.
    constexpr std::size_t kBlock = 1024 * 1024;
    std::vector<char> block(std::min(static_cast<std::size_t>(st.st_size) + 1, kBlock));
    for (;;) {
      const ssize_t n = ::read(fd.get(), block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      if (n == 0) return 0;
      // The view points into the block, which the next read overwrites, so the callee must copy
      // what it keeps.
      piece(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
  }

  int makeDirs(const std::filesystem::path& dir) override {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return 0;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      if (const int error = makeDirs(dir.parent_path()); error != 0) return error;
    }
    // EEXIST is let through because another process may have made the folder since the check; the
    // last line then tells a folder from a file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    return std::filesystem::is_directory(dir, ec) ? 0 : ENOTDIR;
  }

  std::unique_ptr<Writer> createTemporary(const std::filesystem::path& dir, std::string_view prefix,
                                          int& error) override {
    std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
    // mkostemp makes the file with mode 0600. The lock tells removeStaleTemporaries that a
    // writer is alive; it is never contended, as the file is new.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      error = lastError();
      return nullptr;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    error = 0;
    return std::make_unique<PosixWriter>(fd, std::move(name));
  }

  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
  }

  int link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
  }

  int remove(const std::filesystem::path& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : lastError();
  }

  int names(const std::filesystem::path& dir, std::vector<std::string>& out) override {
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return lastError();
    errno = 0;
    while (const dirent* named = ::readdir(folder)) {
      const std::string_view name = named->d_name;
      if (name != "." && name != "..") out.emplace_back(name);
    }
    const int error = errno;
    ::closedir(folder);
    return error;
  }

  int syncDir(const std::filesystem::path& dir) override {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    return ::fsync(fd.get()) == 0 ? 0 : lastError();
  }
};

}  // namespace

int FileSystem::readPieces(const std::filesystem::path& path,
                           const std::function<void(std::string_view piece)>& piece) {
  // An empty file still gives one call with an empty piece here, while PosixFileSystem makes none.
  const Read whole = read(path);
  if (whole.error == 0) piece(whole.data);
  return whole.error;
}

FileSystem& FileSystem::system() {
  static PosixFileSystem instance;
  return instance;
}

}  // namespace tainik
