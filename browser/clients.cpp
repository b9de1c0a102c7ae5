/*
 * Converts the record of allowed browsers to JSON text and back, and looks browsers up in it.
 * parse() and toJson() share their member names, so a renamed member must change in both or stored
 * records stop loading. The lookups scan the vector in order and return pointers into it, which
 * adding or removing a client may invalidate.
 */
#include "browser/clients.hpp"

#include <sodium.h>

#include <array>

#include "base/bytes.hpp"
#include "base/wiping_resource.hpp"

namespace tainik {

std::string BrowserClient::id() const {
  // The digest covers the key's base64 text as stored, not the bytes it encodes. Its first 8 bytes
  // become an id of 16 hex digits.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return hexEncode(std::span(digest).first(8));
}

BrowserRecord BrowserRecord::fresh() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::array<std::uint8_t, 32> random{};
  randombytes_buf(random.data(), random.size());
  BrowserRecord record;
  record.hash = hexEncode(random);
  return record;
}

std::optional<BrowserRecord> BrowserRecord::parse(std::string_view text) {
  const auto value = parseSecretJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::object& o = value->get_object();
  const auto hash = stringMember(o, "hash");
  // The 32 random bytes from fresh() make 64 hex digits; another length rejects the whole text.
  if (!hash || hash->size() != 64) return std::nullopt;
  BrowserRecord record;
  record.hash = std::string(*hash);
  if (const json::value* list = o.if_contains("clients"); list && list->is_array()) {
    for (const json::value& v : list->get_array()) {
      if (!v.is_object()) continue;
      const auto name = stringMember(v.get_object(), "name");
      const auto key = stringMember(v.get_object(), "key");
      // An entry without a name or key is skipped while the others load, so the next toJson()
      // leaves it out.
      if (!name || !key) continue;
      BrowserClient client{std::string(*name), std::string(*key), 0, 0};
      if (const json::value* added = v.get_object().if_contains("added")) {
        client.added = wholeNumber(*added).value_or(0);
      }
      if (const json::value* used = v.get_object().if_contains("used")) {
        client.used = wholeNumber(*used).value_or(0);
      }
      record.clients.push_back(std::move(client));
    }
  }
  return record;
}

SecretString BrowserRecord::toJson() const {
  json::object o(wipingStorage());
  o["hash"] = hash;
  json::array& list = o["clients"].emplace_array();
  for (const BrowserClient& c : clients) {
    list.emplace_back(
        json::object{{"name", c.name}, {"key", c.key}, {"added", c.added}, {"used", c.used}});
  }
  return secretJson(o);
}

const BrowserClient* BrowserRecord::find(std::string_view name, std::string_view key) const {
  for (const BrowserClient& c : clients) {
    // Both must be equal: a known key under another name finds nothing.
    if (c.name == name && c.key == key) return &c;
  }
  return nullptr;
}

BrowserClient* BrowserRecord::byName(std::string_view name) {
  for (BrowserClient& c : clients) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string BrowserRecord::freeName(std::string_view wanted) const {
  const auto taken = [this](std::string_view name) {
    for (const BrowserClient& c : clients) {
      if (c.name == name) return true;
    }
    return false;
  };
  std::string name(wanted);
  // The number is always added to `wanted` itself: with "Work" and "Work (2)" taken, the result is
  // "Work (3)".
  for (int n = 2; taken(name); ++n) name = std::string(wanted) + " (" + std::to_string(n) + ")";
  return name;
}

}  // namespace tainik
