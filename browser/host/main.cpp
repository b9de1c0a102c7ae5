// tainik-browser-host: the native messaging host the browsers start for the KeePassXC-Browser
// extension (org.keepassxc.keepassxc_browser). It relays frames between the browser and the
// running app (browser/host_relay.hpp); the browser's arguments (the manifest's path, the
// extension's id or origin) change nothing.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "browser/host_relay.hpp"
#include "browser/socket_path.hpp"

int main() {
  // A browser that has gone shows as a failed write, not as a signal that ends the host.
  std::signal(SIGPIPE, SIG_IGN);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const auto path = tainik::browserSocketPath(
      runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt);
  return tainik::relayFrames(STDIN_FILENO, STDOUT_FILENO, path);
}
