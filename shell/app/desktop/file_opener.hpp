#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik {

// Opens an attached file with the desktop's handler for its type. The handler needs a file on
// disk, so the content goes into a private folder (mode 0700, in the session's runtime folder,
// which is memory on most desktops) for a while: each copy is removed ten minutes later, and
// every one that is left when the vault locks or the app quits. Main loop only.
class FileOpener {
 public:
  FileOpener() = default;
  FileOpener(const FileOpener&) = delete;
  FileOpener& operator=(const FileOpener&) = delete;
  ~FileOpener();

  void open(const std::string& name, const SecretBytes& content);
  // Removes every copy now (the vault locked).
  void removeAll();

 private:
  static constexpr unsigned kKeepSeconds = 600;
  void remove(const std::filesystem::path& folder);

  std::vector<std::filesystem::path> folders_;
};

}  // namespace tainik
