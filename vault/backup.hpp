#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "vault/crypto.hpp"

// The encrypted backup file: every item of every kind, sealed under a password of its own (not
// the master password), so it can be kept anywhere and restored into any vault. Its layout is in
// docs/vault-format.md. Every function is pure and safe on any thread; the key derivation is
// slow by design, so sealing and opening run on a worker.
namespace tainik::Backup {

inline constexpr std::string_view kFormat = "tainik-backup";
inline constexpr std::int64_t kVersion = 1;
// Binds the sealed payload to its purpose: a vault record's blob never opens as a backup.
inline constexpr std::string_view kAad = "tainik-backup|1";

inline constexpr std::string_view kNotABackup = "Это не файл резервной копии Тайника";
inline constexpr std::string_view kDamaged = "Файл резервной копии повреждён";
inline constexpr std::string_view kNewerVersion =
    "Резервная копия сделана более новой версией Тайника; обновите программу";
inline constexpr std::string_view kWrongPassword = "Неверный пароль резервной копии";
inline constexpr std::string_view kNoPassword = "Введите пароль резервной копии";

// The outer, unencrypted part of the file.
struct Envelope {
  Bytes salt;
  std::int64_t iter = 0;
  std::string check;  // kCheckMarker sealed with kCheckAad: tells a wrong password from damage
  std::string data;   // the payload sealed with kAad; both blobs "v1." + base64(nonce|text|tag)
};

inline constexpr std::string_view kCheckMarker = "tainik-backup";
inline constexpr std::string_view kCheckAad = "tainik-backup|check";

// Reads the outer part. Throws kNotABackup for text that is not a backup at all, kNewerVersion
// for a later version, and kDamaged for a backup whose members are missing or malformed (an
// iteration count outside what a vault allows counts as malformed).
Envelope readEnvelope(std::string_view text);
std::string writeEnvelope(const Envelope& envelope);

// Seals `payload` (the JSON text of the items, see payload()) under `password` with a fresh salt
// and `iterations` rounds of PBKDF2; returns the file's text. Throws kNoPassword for an empty
// password.
std::string seal(std::string_view payload, std::string_view password, std::int64_t iterations);

// The same in two halves, so the slow one can run while the payload is still being written: a
// fresh salt with the key derived under it (throws kNoPassword for an empty password), then the
// sealing with that key.
struct FileKey {
  Bytes salt;
  std::int64_t iter = 0;
  Crypto::Key key;
};
FileKey fileKey(std::string_view password, std::int64_t iterations);
std::string seal(std::string_view payload, const FileKey& key);

// Opens a file's text; returns the payload. Throws the refusals of readEnvelope, kNoPassword,
// kWrongPassword when the password does not open the check blob, and kDamaged when it does but
// the payload does not open or is not a payload's JSON.
SecretBytes open(std::string_view text, std::string_view password);

// The payload's JSON text: {"made": ms, "items": [item, …]}, each item with its "id", and
// `folders`, the empty folders the user made, when there are any. `room` is what to reserve for
// the text up front, when the caller knows about how long it is.
SecretString payload(const json::array& items, std::int64_t made,
                     const std::vector<std::string>& folders = {}, std::size_t room = 0);
// The items of an opened payload, in wiping storage. Throws kDamaged when it is not a payload.
std::vector<json::object> items(std::span<const std::uint8_t> payload);
// The made folders of an opened payload; none when it has none (or is older than folders).
std::vector<std::string> folders(std::span<const std::uint8_t> payload);

}  // namespace tainik::Backup
