// tainik-bridge: the engine without a window, speaking the page's bridge as JSON lines on
// standard input and output (docs/bridge.md).
#include <gtk/gtk.h>
#include <unistd.h>

#include <iostream>

#include "base/allocator.hpp"
#include "base/file.hpp"
#include "base/hardening.hpp"
#include "platform/file_settings.hpp"
#include "platform/linux/app_paths.hpp"
#include "platform/linux/dbus_session_signals.hpp"
#include "platform/linux/environment.hpp"
#include "platform/linux/folder_lock.hpp"
#include "platform/linux/glib_loop.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/zxing_qr_reader.hpp"
#include "platform/memory/memory_platform.hpp"
#include "shell/bridge.hpp"
#include "shell/stream_bridge.hpp"

namespace tainik {
namespace {

// The headless bridge serves the app's own vault, settings and keyring entry.
constexpr const char* kAppName = "tainik";

int run() {
  tuneAllocator();
  hardenProcess();
  EngineSetup setup;
  setup.environment = processEnvironment();
  setup.paths = detectAppPaths();
  setup.computerName = computerName();
  setup.paths.appName = kAppName;

  const std::filesystem::path folder = setup.dataFolder();
  FolderLock::Refusal refusal{};
  auto lock = FolderLock::acquire(folder, &refusal);
  if (!lock) {
    std::cerr << "tainik-bridge: " << folder.string()
              << (refusal == FolderLock::Refusal::kInUse ? " is in use by another Tainik process\n"
                                                         : " cannot be created or opened\n");
    return 1;
  }
  if (lock->readOnly()) {
    std::cerr << "tainik-bridge: " << folder.string()
              << " is read-only: the vault can be read, every change will fail\n";
  } else {
    // A write cut short by a crash leaves its temporary file behind; this process owns the
    // folder.
    removeStaleTemporaries(folder / "vault.json");
  }

  // Before the loop, so it outlives it: the loop's end waits for its workers, and a QR decoding
  // still running then reads through this reader.
  ZxingQrReader qr;
  GlibLoop loop;
  // The desktop clipboard when there is a display to own one; otherwise the text stays here.
  std::unique_ptr<Clipboard> clipboard;
  if (gtk_init_check(nullptr, nullptr)) {
    clipboard = std::make_unique<GtkClipboard>();
  } else {
    clipboard = std::make_unique<MemoryClipboard>();
  }
  SecretServiceStore secrets(loop);
  DbusSessionSignals signals;
  const std::filesystem::path configHome = setup.paths.configHome;
  Engine engine(
      EngineServices{loop, secrets, *clipboard, qr, signals,
                     [&](const std::string& suite) {
                       return std::make_unique<FileSettings>(configHome / suite / "settings.json");
                     }},
      setup);

  Bridge::Host host;
  host.chooseImage = [](const json::object& args, auto chosen) {
    const auto path = stringMember(args, "path");
    chosen(path ? std::optional<std::filesystem::path>(std::string(*path)) : std::nullopt);
  };
  host.theme = [](bool) {};
  host.filePaths = true;
  Bridge bridge(engine, loop, host);
  StreamBridge stream(engine, loop, bridge, STDIN_FILENO, STDOUT_FILENO, [&loop] { loop.quit(); });
  engine.start();
  stream.start();
  loop.run();
  return 0;
}

}  // namespace
}  // namespace tainik

int main() { return tainik::run(); }
