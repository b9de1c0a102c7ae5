#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_system.hpp"
#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "vault/crypto.hpp"

namespace tainik {

// The contents of attached files, kept beside vault.json in the folder `files/`, one file each
// (named by the file's id), so that saving the vault never rewrites them. Each is sealed under a
// key of its own (32 random bytes, `key` in the item's file record, which is sealed with the
// item under the vault key) with the item's and the file's ids as authenticated data: a content
// moved to another item or file does not open, and a master-password change re-seals the items
// and leaves these alone. Written durably (a temporary, flushed, renamed, the folder flushed).
class Attachments {
 public:
  static constexpr std::size_t kMaxBytes = 20 * 1024 * 1024;
  static constexpr std::string_view kTooLarge = "Файл больше 20 МБ";
  static constexpr std::string_view kDamaged = "Вложение повреждено или отсутствует";

  Attachments(std::filesystem::path folder, FileSystem& files)
      : folder_(std::move(folder)), files_(files) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path pathOf(std::string_view fileId) const;

  // A fresh key for a new file, as its record keeps it (base64).
  static std::string newKey();
  // What is stored for `plain`: the sealed blob ("v1." + base64).
  static std::string seal(std::string_view keyText, std::string_view itemId,
                          std::string_view fileId, std::span<const std::uint8_t> plain);
  // Opens a stored blob; kDamaged when it does not open under this key and these ids.
  static SecretBytes open(std::string_view keyText, std::string_view itemId,
                          std::string_view fileId, std::string_view blob);

  // Writes a sealed blob durably; throws the write's refusal.
  void write(std::string_view fileId, std::string_view blob);
  // The stored blob; kDamaged when there is none or it cannot be read.
  std::string read(std::string_view fileId) const;
  bool has(std::string_view fileId) const;
  // Removes a file's content, noting its id in `gone` for the sync; one that is not there is no
  // error.
  void remove(std::string_view fileId);
  // Removes the folder and all in it (a wipe); false when something stays.
  bool removeAll();

 private:
  std::filesystem::path folder_;
  FileSystem& files_;
};

// A file id: 24 lower-case hex digits, as item ids are made. Only such ids name files, so none
// can reach outside the folder.
bool acceptableFileId(std::string_view id);

}  // namespace tainik
