#include "vault/backup.hpp"

#include "base/vault_error.hpp"
#include "base/wiping_resource.hpp"
#include "vault/crypto.hpp"
#include "vault/vault.hpp"

namespace tainik::Backup {
namespace {

constexpr std::size_t kMaxSaltLength = 64;

// Being noreturn, it lets callers dereference an optional right after the check that refuses an
// empty one.
[[noreturn]] void refuse(std::string_view message) { throw VaultError(std::string(message)); }

// Checks just the prefix; Base64, length and tag are checked when Cipher::open reads the blob.
std::string_view blobMember(const json::object& o, std::string_view key) {
  const auto blob = stringMember(o, key);
  if (!blob || !blob->starts_with(Crypto::kBlobPrefix)) refuse(kDamaged);
  return *blob;
}

}  // namespace

Envelope readEnvelope(std::string_view text) {
  const std::optional<json::value> parsed = parseJson(text);
  // A backup cut short or edited by hand no longer parses, yet it is still a backup.
  if (!parsed && text.find(kFormat) != std::string_view::npos) refuse(kDamaged);
  if (!parsed || !parsed->is_object()) refuse(kNotABackup);
  const json::object& o = parsed->get_object();
  // A missing format compares unequal too, so other JSON is refused as no backup rather than as a
  // damaged one.
  if (stringMember(o, "format") != kFormat) refuse(kNotABackup);

  // The version is judged before the remaining members, so a later format may change them and
  // still be reported as newer.
  const json::value* version = o.if_contains("v");
  const auto v = version != nullptr ? wholeNumber(*version) : std::nullopt;
  if (!v || *v < 1) refuse(kDamaged);
  if (*v > kVersion) refuse(kNewerVersion);

  Envelope out;
  const json::value* iter = o.if_contains("iter");
  const auto rounds = iter != nullptr ? wholeNumber(*iter) : std::nullopt;
  // Bounded as a vault's header is: a file that asked for billions of rounds would hang the
  // restore, and one that asked for few would be no protection.
  if (!rounds || *rounds < Vault::kMinIterations || *rounds > Vault::kMaxIterations)
    refuse(kDamaged);
  out.iter = *rounds;
  if (stringMember(o, "kdf") != "pbkdf2-sha256") refuse(kDamaged);
  const auto salt = stringMember(o, "salt");
  auto saltBytes = salt ? base64Decode(*salt) : std::nullopt;
  if (!saltBytes || saltBytes->size() < Crypto::kSaltLength || saltBytes->size() > kMaxSaltLength) {
    refuse(kDamaged);
  }
  out.salt = std::move(*saltBytes);
  out.check = blobMember(o, "check");
  out.data = blobMember(o, "data");
  return out;
}

std::string writeEnvelope(const Envelope& e) {
  // Members in a fixed order, one per line, so the file reads well in an editor.
  std::string out = "{\n";
  const auto member = [&out](std::string_view key, const json::value& value, bool last = false) {
    out += "  ";
    appendJsonString(out, key);
    out += ": ";
    out += json::serialize(value);
    out += last ? "\n" : ",\n";
  };
  member("format", json::string(kFormat));
  member("v", kVersion);
  member("kdf", "pbkdf2-sha256");
  member("iter", e.iter);
  member("salt", json::string(base64Encode(e.salt)));
  member("check", json::string(e.check));
  // The payload, megabytes long, written straight in rather than through a copy as a JSON value.
  out.reserve(out.size() + e.data.size() + 16);
  out += "  ";
  appendJsonString(out, "data");
  out += ": ";
  appendJsonString(out, e.data);
  out += "\n}\n";
  return out;
}

std::string seal(std::string_view payload, std::string_view password, std::int64_t iterations) {
  return seal(payload, fileKey(password, iterations));
}

FileKey fileKey(std::string_view password, std::int64_t iterations) {
  if (password.empty()) refuse(kNoPassword);
  FileKey out;
  out.salt = Crypto::random(Crypto::kSaltLength);
  out.iter = iterations;
  out.key = Crypto::key(password, out.salt, iterations);
  return out;
}

std::string seal(std::string_view payload, const FileKey& key) {
  Envelope e;
  e.salt = key.salt;
  e.iter = key.iter;
  Crypto::Cipher cipher(key.key);
  e.check = cipher.seal(asBytes(kCheckMarker), kCheckAad);
  e.data = cipher.seal(asBytes(payload), kAad);
  return writeEnvelope(e);
}

SecretBytes open(std::string_view text, std::string_view password) {
  // Reading the envelope first means a damaged file is reported even when the password is empty.
  const Envelope e = readEnvelope(text);
  if (password.empty()) refuse(kNoPassword);
  const Crypto::Key key = Crypto::key(password, e.salt, e.iter);
  Crypto::Cipher cipher(key);
  SecretBytes plain;
  try {
    cipher.open(e.check, kCheckAad, plain);
  } catch (const CryptoError& error) {
    if (error.kind() == CryptoError::Kind::kAuthentication) refuse(kWrongPassword);
    refuse(kDamaged);
  } catch (const VaultError&) {
    refuse(kDamaged);
  }
  if (asText(plain) != kCheckMarker) refuse(kDamaged);
  try {
    // The check blob has already proved the key, so a failure here means damage. Cipher::open
    // clears the marker out of `plain` before reusing it.
    cipher.open(e.data, kAad, plain);
  } catch (const VaultError&) {
    refuse(kDamaged);
  }
  return plain;
}

SecretString payload(const json::array& items, std::int64_t made,
                     const std::vector<std::string>& folders, std::size_t room) {
  SecretString out;
  out.reserve(room);
  out += "{\"made\":";
  out += std::to_string(made);
  out += ",\"items\":";
  appendJson(out, items);
  if (!folders.empty()) {
    json::array list;
    for (const std::string& f : folders) list.emplace_back(f);
    out += ",\"folders\":";
    appendJson(out, list);
  }
  out += '}';
  return out;
}

std::vector<std::string> folders(std::span<const std::uint8_t> payload) {
  std::vector<std::string> out;
  const std::optional<json::value> parsed = parseSecretJson(asText(payload));
  if (!parsed || !parsed->is_object()) return out;
  const json::value* list = parsed->get_object().if_contains("folders");
  if (list == nullptr || !list->is_array()) return out;
  for (const json::value& v : list->get_array()) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
  return out;
}

std::vector<json::object> items(std::span<const std::uint8_t> payload) {
  std::optional<json::value> parsed = parseSecretJson(asText(payload));
  if (!parsed || !parsed->is_object()) refuse(kDamaged);
  json::value* list = parsed->get_object().if_contains("items");
  if (list == nullptr || !list->is_array()) refuse(kDamaged);
  std::vector<json::object> out;
  out.reserve(list->get_array().size());
  // Moved out, not copied: they are in wiping storage already.
  for (json::value& item : list->get_array()) {
    if (!item.is_object()) refuse(kDamaged);
    out.emplace_back(std::move(item.get_object()));
  }
  return out;
}

}  // namespace tainik::Backup
