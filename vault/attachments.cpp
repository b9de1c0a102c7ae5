#include "vault/attachments.hpp"

#include <fstream>
#include <system_error>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/vault_error.hpp"
#include "vault/write_failure.hpp"

namespace tainik {
namespace {

std::string aadOf(std::string_view itemId, std::string_view fileId) {
  std::string aad("file|");
  aad += itemId;
  aad += '|';
  aad += fileId;
  return aad;
}

std::optional<Crypto::Key> keyOf(std::string_view keyText) {
  const auto bytes = base64Decode(keyText);
  if (!bytes || bytes->size() != Crypto::Key::size()) return std::nullopt;
  std::array<std::uint8_t, Crypto::Key::size()> raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  Crypto::Key key(raw);
  std::fill(raw.begin(), raw.end(), 0);
  return key;
}

}  // namespace

bool acceptableFileId(std::string_view id) {
  if (id.size() != 24) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::filesystem::path Attachments::pathOf(std::string_view fileId) const {
  return folder_ / std::string(fileId);
}

std::string Attachments::newKey() { return base64Encode(Crypto::random(Crypto::Key::size())); }

std::string Attachments::seal(std::string_view keyText, std::string_view itemId,
                              std::string_view fileId, std::span<const std::uint8_t> plain) {
  const auto key = keyOf(keyText);
  if (!key) throw VaultError(std::string(kDamaged));
  Crypto::Cipher cipher(*key);
  return cipher.seal(plain, aadOf(itemId, fileId));
}

SecretBytes Attachments::open(std::string_view keyText, std::string_view itemId,
                              std::string_view fileId, std::string_view blob) {
  const auto key = keyOf(keyText);
  if (!key) throw VaultError(std::string(kDamaged));
  try {
    return Crypto::open(blob, *key, aadOf(itemId, fileId));
  } catch (const std::exception&) {
    throw VaultError(std::string(kDamaged));
  }
}

void Attachments::write(std::string_view fileId, std::string_view blob) {
  if (!acceptableFileId(fileId)) throw VaultError(std::string(kDamaged));
  if (const int error = writeDurably(files_, pathOf(fileId), blob)) throw writeFailure(error);
}

std::string Attachments::read(std::string_view fileId) const {
  if (!acceptableFileId(fileId)) throw VaultError(std::string(kDamaged));
  FileSystem::Read got = files_.read(pathOf(fileId));
  if (got.error != 0) throw VaultError(std::string(kDamaged));
  return std::move(got.data);
}

bool Attachments::has(std::string_view fileId) const {
  return acceptableFileId(fileId) && files_.read(pathOf(fileId)).error == 0;
}

void Attachments::remove(std::string_view fileId) {
  if (!acceptableFileId(fileId)) return;
  if (files_.remove(pathOf(fileId)) != 0) return;
  // Noted for the sync, which takes the pieces off the account too (service/file_sync.hpp).
  std::ofstream(folder_ / "gone", std::ios::app) << fileId << '\n';
}

bool Attachments::removeAll() {
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  return !error && !std::filesystem::exists(folder_, error);
}

}  // namespace tainik
