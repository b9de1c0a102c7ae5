#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/memory/memory_settings.hpp"
#include "platform/qr_reader.hpp"
#include "platform/secret_store.hpp"
#include "platform/session_signals.hpp"
#include "platform/tray.hpp"

namespace tainik {

class Loop;

// In-memory stand-ins for the desktop services, for tests and for a headless bridge that has no
// desktop to talk to.

// Answers on the loop, as the real keyring does. `available` false plays a desktop without one.
class MemorySecretStore final : public SecretStore {
 public:
  explicit MemorySecretStore(Loop& loop) : loop_(loop) {}
  void lookup(const std::string& service, const std::string& account,
              std::function<void(std::optional<std::string>)> done) override;
  void store(const std::string& service, const std::string& account, const std::string& secret,
             std::function<void(bool)> done) override;
  void remove(const std::string& service, const std::string& account,
              std::function<void()> done) override;

  bool available = true;
  std::map<std::pair<std::string, std::string>, std::string> secrets;

 private:
  Loop& loop_;
};

class MemoryClipboard final : public Clipboard {
 public:
  std::uint64_t write(std::string_view text) override;
  void clearIfOwned(std::uint64_t token) override;
  // Another program takes the clipboard.
  void copyElsewhere(std::string text);

  std::optional<std::string> text;  // nothing when empty
  bool concealed = false;           // the hint for clipboard managers was offered
  std::uint64_t writes = 0;

 private:
  std::uint64_t owner_ = 0;  // token of our content on the clipboard; 0 when not ours
  std::uint64_t next_ = 1;
};

class ManualSessionSignals final : public SessionSignals {
 public:
  void watch(std::function<void(SessionEvent)> onEvent) override { watchers_.push_back(onEvent); }
  void emit(SessionEvent event) {
    for (auto& w : watchers_) w(event);
  }

 private:
  std::vector<std::function<void(SessionEvent)>> watchers_;
};

// A tray whose host comes and goes and whose menu is chosen when the test says so.
class ManualTray final : public Tray {
 public:
  void start(std::function<void(TrayCommand)> onCommand,
             std::function<void(bool present)> onHost) override {
    started = true;
    onCommand_ = std::move(onCommand);
    onHost_ = std::move(onHost);
  }
  void choose(TrayCommand command) { onCommand_(command); }
  void host(bool present) { onHost_(present); }

  bool started = false;

 private:
  std::function<void(TrayCommand)> onCommand_ = [](TrayCommand) {};
  std::function<void(bool)> onHost_ = [](bool) {};
};

// Answers with fixed texts per file name.
class FixedQrReader final : public QrReader {
 public:
  std::optional<std::string> read(const std::filesystem::path& image) const override;
  std::map<std::string, std::string> texts;  // file name -> text
};

}  // namespace tainik
