/*
 * Works out where a program on Linux keeps its data, settings and resources, and what its computer
 * is called. detectAppPaths() gathers the executable's path and the environment and hands them to
 * appPathsFor(), which decides the folders and so can be run on made-up input. computerName()
 * feeds the machine-info text to the parser prettyHostname() and falls back to the host name.
 */
#include "platform/linux/app_paths.hpp"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/file.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

fs::path homeFolder(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  // The strings of `entry` live in this buffer, so pw_dir is copied into the returned path before
  // the buffer goes. If the entry doesn't fit, the call fails and home becomes "/".
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path (the XDG rules say relative
// ones are to be ignored), else the usual place under home.
fs::path xdgFolder(const EnvLookup& env, std::string_view variable, const fs::path& fallback) {
  if (auto value = env(variable); value && fs::path(*value).is_absolute()) return *value;
  return homeFolder(env) / fallback;
}

}  // namespace

AppPaths appPathsFor(const fs::path& executable, const EnvLookup& env) {
  AppPaths paths;
  paths.appName = executable.filename().string();
  paths.dataHome = xdgFolder(env, "XDG_DATA_HOME", ".local/share");
  paths.configHome = xdgFolder(env, "XDG_CONFIG_HOME", ".config");
  // Normalising works on the text alone: /opt/x/bin/tainik gives /opt/x/share even when none of it
  // exists.
  const fs::path share = (executable.parent_path() / ".." / "share").lexically_normal();
  std::error_code ec;
  // An empty name would test the share folder itself and pick it. A look-up error counts as no
  // folder.
  if (!paths.appName.empty() && fs::is_directory(share / paths.appName, ec)) {
    paths.resources = share / paths.appName;
  } else {
    paths.resources = share / "tainik";
  }
  return paths;
}

AppPaths detectAppPaths() {
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) exe = "tainik";
  // The kernel's mark for a program file replaced since it started (a package upgrade).
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return appPathsFor(exe, [](std::string_view name) -> std::optional<std::string> {
    // getenv() needs a terminated string, which a string_view doesn't promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> prettyHostname(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On the last line `end` is npos, and npos + 1 would wrap to 0 and read the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    // A shell word: quotes group, a backslash escapes the next character outside single quotes.
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (quote == '\'') {
        if (c == '\'') {
          quote = 0;
        } else {
          value += c;
        }
      } else if (c == '\\' && i + 1 < line.size()) {
        // The escaped character is consumed here, so an escaped quote is added without closing the
        // group. A backslash that ends the line is kept.
        value += line[++i];
      } else if (quote == '"') {
        if (c == '"') {
          quote = 0;
        } else {
          value += c;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ' ' || c == '\t' || c == '\r' || (c == '#' && i == 0)) {
        break;
      } else {
        value += c;
      }
    }
    found = value;  // the last assignment wins, as in a shell
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::string computerName() {
  if (const auto info = readFile("/etc/machine-info")) {
    if (auto pretty = prettyHostname(*info)) return *pretty;
  }
  // Zero-filled with one byte held back, so even a name cut short stays terminated.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return {};
}

}  // namespace tainik
