#pragma once

#include <filesystem>

#include "platform/layered_settings.hpp"

namespace tainik {

// Settings kept as one JSON object in a file of their own, e.g.
// $XDG_CONFIG_HOME/<app name>/settings.json. The file is read once when the store is made (a
// missing or unreadable file is an empty store) and rewritten whole after every change, so it
// always holds either the old or the new settings. Registered defaults stay in memory.
// Loop thread only; a single process owns the file.
// A write that fails (a full disk, a read-only folder) keeps the value for this run only.
class FileSettings final : public LayeredSettings {
 public:
  explicit FileSettings(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

 private:
  void save(const json::object& stored) override;

  std::filesystem::path file_;
};

}  // namespace tainik
