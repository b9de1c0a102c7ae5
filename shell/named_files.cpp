#include "shell/named_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/file.hpp"
#include "base/vault_error.hpp"

namespace tainik {
namespace {

std::string readRefusal(const std::filesystem::path& path, std::string_view why) {
  return "Не удалось прочитать файл " + path.string() + ": " + std::string(why);
}

std::string_view readReason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "файла нет";
    case EACCES:
    case EPERM:
      return "нет доступа";
    case EISDIR:
      return "это папка";
    default:
      return "ошибка чтения";
  }
}

std::string_view writeReason(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "нет места на диске";
    case EACCES:
    case EPERM:
    case EROFS:
      return "нет доступа к папке";
    case ENOENT:
    case ENOTDIR:
      return "папки нет";
    case EISDIR:
      return "это папка";
    default:
      return "ошибка записи";
  }
}

[[noreturn]] void refuseWrite(const std::filesystem::path& path, std::string_view why) {
  throw VaultError("Не удалось записать файл " + path.string() + ": " + std::string(why));
}

// Whether `inner` lies in `outer` or is it, by their real places on the disk.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code ec;
  const std::filesystem::path a = std::filesystem::weakly_canonical(inner, ec);
  if (ec) return false;
  const std::filesystem::path b = std::filesystem::weakly_canonical(outer, ec);
  if (ec) return false;
  auto [end, rest] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end() || (std::next(end) == b.end() && end->empty());  // "dir/" ends in ""
}

}  // namespace

SecretString readNamedFile(const std::filesystem::path& path) {
  // Opened without waiting, so that a FIFO with no writer does not hold the worker; O_NOCTTY so
  // that a terminal named here never becomes the process's own.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw VaultError(readRefusal(path, readReason(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw VaultError(readRefusal(path, readReason(errno)));
  if (S_ISDIR(st.st_mode)) throw VaultError(readRefusal(path, readReason(EISDIR)));
  if (!S_ISREG(st.st_mode)) throw VaultError(readRefusal(path, "это не обычный файл"));
  const auto tooLarge = [&] {
    return VaultError(
        readRefusal(path, "файл больше " + std::to_string(kMaxNamedFileBytes >> 20) + " МиБ"));
  };
  if (static_cast<std::size_t>(st.st_size) > kMaxNamedFileBytes) throw tooLarge();
  SecretString text;
  // A byte more than the file, so that the read that finds its end needs no room of its own.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      // It grew since: on, within the bound.
      if (text.size() > kMaxNamedFileBytes) throw tooLarge();
      text.resize(text.size() + 65536);
    }
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw VaultError(readRefusal(path, readReason(errno)));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

void writeNamedFile(const std::filesystem::path& path, std::string_view text,
                    const std::filesystem::path& dataFolder) {
  if (path.empty() || !path.has_filename()) refuseWrite(path, "не указано имя файла");
  if (within(path, dataFolder)) refuseWrite(path, "это папка хранилища");
  std::error_code ec;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  // writeDurably would make a missing folder; a mistyped path should be said so instead.
  if (!std::filesystem::is_directory(dir, ec)) refuseWrite(path, writeReason(ENOENT));
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    refuseWrite(path, writeReason(EISDIR));
  }
  if (const int error = writeDurably(FileSystem::system(), path, text); error != 0) {
    refuseWrite(path, writeReason(error));
  }
}

}  // namespace tainik
