/*
 * Turns a password, a key file or both into the 32-byte composite key of a KeePass database.
 * kdbxCompositeKey hashes the password, reduces the key file through keyFileKey, joins the results
 * and hashes them once more. keyFileKey tries the formats from the most specific down: XML, raw
 * bytes, hex, then a plain hash. A file recognised as XML but damaged throws, while one that fails
 * the hex test goes on to the hash.
 */
#include <openssl/evp.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "base/vault_error.hpp"
#include "vault/kdbx.hpp"

namespace tainik {
namespace {

SecretBytes sha256(std::span<const std::uint8_t> data) {
  SecretBytes out(32);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1)
    throw VaultError("Не удалось вычислить ключ базы KeePass");
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits with white space between them, as a version 2 key file writes its key.
std::optional<SecretBytes> hexBytes(std::string_view text) {
  SecretBytes out;
  // -1 means no digit is waiting for its partner. "A1 b2" gives 10 * 16 + 1 = 161 and 11 * 16 + 2
  // = 178; an odd count of digits or any other character gives nullopt, and blank text gives an
  // empty result.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int digit = hexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

// Empty both when a marker is missing and when nothing stands between the two. The result is a
// view into `text`.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

std::string_view trimmedText(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The key a KeePass XML key file holds: version 1.0 as base64, version 2.0 as hex with the
// first four bytes of its SHA-256 beside it; nothing when the file is not one.
std::optional<SecretBytes> xmlKey(std::string_view text) {
  if (text.find("<KeyFile") == std::string_view::npos) return std::nullopt;
  const std::string_view version = trimmedText(between(text, "<Version>", "</Version>"));
  const std::string_view key = between(text, "<Key>", "</Key>");
  const auto dataStart = key.find("<Data");
  const auto dataEnd = key.find('>', dataStart == std::string_view::npos ? 0 : dataStart);
  const auto close = key.find("</Data>");
  // Order counts as well as presence: a `</Data>` ahead of the tag's `>` would make the unsigned
  // length taken for `data` wrap around.
  if (dataStart == std::string_view::npos || dataEnd == std::string_view::npos ||
      close == std::string_view::npos || close < dataEnd) {
    throw VaultError("Файл-ключ повреждён");
  }
  const std::string_view attributes = key.substr(dataStart, dataEnd - dataStart);
  const std::string_view data = trimmedText(key.substr(dataEnd + 1, close - dataEnd - 1));
  if (version.starts_with("1.")) {
    const auto bytes = base64Decode(data);
    if (!bytes) throw VaultError("Файл-ключ повреждён");
    SecretBytes out(bytes->begin(), bytes->end());
    return out;
  }
  if (version.starts_with("2.")) {
    auto bytes = hexBytes(data);
    if (!bytes || bytes->empty()) throw VaultError("Файл-ключ повреждён");
    const std::string_view hash = between(attributes, "Hash=\"", "\"");
    const auto expected = hexBytes(hash);
    const SecretBytes digest = sha256(*bytes);
    // The size test comes first because std::equal reads as many bytes of the digest as `expected`
    // has.
    if (!expected || expected->size() != 4 ||
        !std::equal(expected->begin(), expected->end(), digest.begin()))
      throw VaultError("Файл-ключ повреждён");
    return bytes;
  }
  // A key file without a `<Version>` ends here too, as its version reads as empty.
  throw VaultError("Файл-ключ новой версии: Тайник его не читает");
}

// The 32 bytes a key file stands for: its XML key, its own 32 bytes, 64 hex digits, or else the
// SHA-256 of whatever it holds.
SecretBytes keyFileKey(const SecretBytes& file) {
  const std::string_view text = asText(file);
  if (auto key = xmlKey(text)) return std::move(*key);
  if (file.size() == 32) return file;
  // 62 digits and a line break also make 64 bytes but decode to 31, so such a file is hashed
  // instead.
  if (file.size() == 64) {
    if (auto key = hexBytes(text); key && key->size() == 32) return std::move(*key);
  }
  return sha256(file);
}

}  // namespace

SecretBytes kdbxCompositeKey(const std::optional<SecretString>& password,
                             const std::optional<SecretBytes>& keyFile) {
  // The password's hash must precede the key file's bytes, or the final hash differs. A password
  // that is present but empty still adds its 32-byte hash, unlike nullopt, which adds nothing.
  SecretBytes parts;
  if (password) {
    const SecretBytes hashed = sha256(asBytes(*password));
    parts.insert(parts.end(), hashed.begin(), hashed.end());
  }
  if (keyFile) {
    const SecretBytes key = keyFileKey(*keyFile);
    parts.insert(parts.end(), key.begin(), key.end());
  }
  return sha256(parts);
}

}  // namespace tainik
