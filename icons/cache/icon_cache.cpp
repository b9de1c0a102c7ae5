#include "icons/cache/icon_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/file.hpp"
#include "icons/icon_rules.hpp"

namespace tainik::icons {
namespace {

timespec toTimespec(double seconds) {
  const double whole = std::floor(seconds);
  return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

// Writes `data` to a hidden temporary in the target's folder and renames it over the target, so
// a reader sees the old file or the new one, never half of one. A cache can be refilled, so
// nothing is flushed to disk. `mtime`, when given, dates the file before it appears.
void replaceFile(const std::filesystem::path& path, std::string_view data,
                 std::optional<double> mtime) {
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && !data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (ok && mtime) {
    const timespec times[2] = {toTimespec(*mtime), toTimespec(*mtime)};
    ok = ::futimens(fd, times) == 0;
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

void IconCache::prepare() const { makePrivateDirs(folder_); }

std::optional<std::string> IconCache::icon(const std::string& domain) const {
  auto bytes = readFile(folder_ / (domain + ".icon"));
  if (!bytes || !mime(*bytes)) return std::nullopt;
  return bytes;
}

bool IconCache::marked(const std::string& domain, double now) const {
  struct stat st {};
  if (::stat((folder_ / (domain + ".none")).c_str(), &st) != 0) return false;
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  return now - mtime < kMarkerLife;
}

void IconCache::storeIcon(const std::string& domain, std::string_view bytes) const {
  replaceFile(folder_ / (domain + ".icon"), bytes, std::nullopt);
}

void IconCache::mark(const std::string& domain, double now) const {
  replaceFile(folder_ / (domain + ".none"), "", now);
}

}  // namespace tainik::icons
