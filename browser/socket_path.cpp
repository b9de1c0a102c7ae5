/*
 * Builds the socket's path without touching the disk; an empty or relative runtime folder counts
 * as none and selects the /tmp path.
 */
#include "browser/socket_path.hpp"

#include <unistd.h>

namespace tainik {

std::filesystem::path browserSocketPath(const std::optional<std::string>& runtimeDir) {
  if (runtimeDir && std::filesystem::path(*runtimeDir).is_absolute()) {
    return std::filesystem::path(*runtimeDir) / "tainik" / "browser.sock";
  }
  return std::filesystem::path("/tmp") / ("tainik-" + std::to_string(::geteuid())) / "browser.sock";
}

}  // namespace tainik
