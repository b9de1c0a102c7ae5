#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tainik {

// The few file operations a durable write is made of, behind one interface so that tests can
// fail any one of them, fill the disk up, make it read-only or drop what was never flushed
// (MemoryFileSystem). Production code uses FileSystem::system(), the real POSIX calls.
//
// Every operation returns 0 or the errno it failed with (ENOENT for a missing file, ENOSPC for a
// full disk, EROFS or EACCES for a folder that cannot be written...). Implementations are not
// synchronised: one user at a time.
class FileSystem {
 public:
  // A new file being written; appended to, flushed, then closed.
  class Writer {
   public:
    virtual ~Writer() = default;
    virtual int append(std::string_view data) = 0;
    // Makes what was appended survive a crash or a power loss.
    virtual int sync() = 0;
    virtual int close() = 0;
    const std::filesystem::path& path() const { return path_; }

   protected:
    std::filesystem::path path_;
  };

  struct Read {
    int error = 0;
    std::string data;
  };

  virtual ~FileSystem() = default;

  // The whole content of a regular file; EISDIR (or another error) for what is not one.
  virtual Read read(const std::filesystem::path& path) = 0;
  // The same content handed to `piece` in blocks as it is read, for files too large to be held
  // whole on the way; returns 0 or the error (after some pieces, perhaps). By default one piece:
  // read()'s.
  virtual int readPieces(const std::filesystem::path& path,
                         const std::function<void(std::string_view piece)>& piece);
  // The folder and its missing parents, each made with mode 0700; 0 when it already exists.
  virtual int makeDirs(const std::filesystem::path& dir) = 0;
  // A new, empty file of mode 0600 in `dir`, named `prefix` and six random characters, open for
  // writing. Nothing when it cannot be made, with the reason in `error`. While it is open no other
  // process removes it as a stale temporary (removeStaleTemporaries).
  virtual std::unique_ptr<Writer> createTemporary(const std::filesystem::path& dir,
                                                  std::string_view prefix, int& error) = 0;
  // Replaces `to` (if any) by `from` in one step.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A second name `to` for the file `from`; EEXIST when `to` exists.
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual int remove(const std::filesystem::path& path) = 0;
  // The names of what `dir` holds (without "." and ".."), in no particular order.
  virtual int names(const std::filesystem::path& dir, std::vector<std::string>& out) = 0;
  // Makes the folder's names (files made, renamed or removed in it) survive a crash.
  virtual int syncDir(const std::filesystem::path& dir) = 0;

  // The real file system. Any thread, as the calls themselves are.
  static FileSystem& system();
};

}  // namespace tainik
