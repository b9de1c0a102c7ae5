#pragma once

#include <filesystem>

#include "platform/settings_store.hpp"

namespace tainik {

// Settings kept as one JSON object in a file of their own, e.g.
// $XDG_CONFIG_HOME/<app name>/settings.json. The file is read once when the store is made (a
// missing or unreadable file is an empty store) and rewritten whole after every change, so it
// always holds either the old or the new settings. Registered defaults stay in memory.
// Loop thread only; a single process owns the file.
class FileSettings final : public SettingsStore {
 public:
  explicit FileSettings(std::filesystem::path file);

  void registerDefaults(const json::object& defaults) override;
  std::optional<json::value> value(std::string_view key) const override;
  // A write that fails (a full disk, a read-only folder) keeps the value for this run only.
  void set(std::string_view key, std::optional<json::value> value) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  json::object defaults_;
  json::object stored_;
};

}  // namespace tainik
