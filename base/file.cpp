#include "base/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tainik {
namespace {

// The temporary name for `path`: hidden, in the same folder, with six random characters.
std::string temporaryPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path) {
  FileSystem::Read read = FileSystem::system().read(path);
  if (read.error != 0) return std::nullopt;
  return std::move(read.data);
}

bool makePrivateDirs(const std::filesystem::path& dir) {
  return FileSystem::system().makeDirs(dir) == 0;
}

std::filesystem::path backupPath(const std::filesystem::path& path) {
  std::filesystem::path backup = path;
  backup += ".bak";
  return backup;
}

int writeDurably(FileSystem& files, const std::filesystem::path& path, std::string_view data,
                 bool keepBackup) {
  return writeDurably(
      files, path, [data](const Append& append) { return append(data); }, keepBackup);
}

int writeDurably(FileSystem& files, const std::filesystem::path& path,
                 const std::function<int(const Append& append)>& produce, bool keepBackup) {
  const std::filesystem::path dir = folderOf(path);
  if (const int error = files.makeDirs(dir); error != 0) return error;
  int error = 0;
  auto writer = files.createTemporary(dir, temporaryPrefix(path), error);
  if (!writer) return error;
  error = produce([&writer](std::string_view piece) { return writer->append(piece); });
  if (error == 0) error = writer->sync();
  if (error == 0 && keepBackup) {
    // A second name for the file about to be replaced, renamed over the old .bak: a rename
    // replaces in one step, so there is always a .bak once there was one. (Named like a
    // temporary, so a crash right here leaves nothing that the next start does not clean.) With no
    // main file yet, or after it was set aside, the .bak stays. No step here is worth failing the
    // write for: the main file is what matters, and it is still whole.
    const std::filesystem::path link = folderOf(path) / (temporaryPrefix(path) + "backup");
    int linked = files.link(path, link);
    if (linked == EEXIST && files.remove(link) == 0) linked = files.link(path, link);
    if (linked == 0 && files.rename(link, backupPath(path)) != 0) files.remove(link);
  }
  if (error == 0) error = files.rename(writer->path(), path);
  if (error != 0) {
    writer->close();
    files.remove(writer->path());
    return error;
  }
  // Closed only now, so the temporary stays locked against removeStaleTemporaries until it has
  // its final name. Its data is flushed already, so closing cannot lose any.
  writer->close();
  // Without this the rename may still be lost on power failure; the new content is already safe
  // and the old one intact, so a failure here is not reported.
  files.syncDir(dir);
  return 0;
}

bool writeFileDurably(const std::filesystem::path& path, std::string_view data) {
  return writeDurably(FileSystem::system(), path, data) == 0;
}

void removeStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = temporaryPrefix(path);
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(folderOf(path), ec)) {
    const std::string name = item.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
        !item.is_regular_file(ec)) {
      continue;
    }
    // A live writer holds its temporary locked until it is renamed; one we can lock is stale.
    const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(item.path().c_str());
    ::close(fd);
  }
}

}  // namespace tainik
