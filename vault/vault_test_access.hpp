#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "base/wiping_resource.hpp"
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {

// Lets a test set up a document that no vault operation would make (foreign records, spoiled
// headers, positions as a service would leave them), then brings the vault's index up to date.
struct VaultTestAccess {
  template <typename F>
  static void edit(Vault& vault, F&& change) {
    std::forward<F>(change)(vault.stored_);
    vault.reindex();
  }
  // Moves an entry's time by `ms`, as an edit made that much later would have it: the time
  // sealed in its version moves too (the vault must be unlocked).
  // A blob of `text` for a record, sealed under the vault key as any program holding it would
  // seal one (the vault must be unlocked).
  static std::string seal(Vault& vault, std::string_view id, std::string_view coll,
                          std::string_view text) {
    return vault.cipher_->seal(asBytes(text), Crypto::aad(id, coll));
  }
  static void shiftTime(Vault& vault, std::string_view id, std::int64_t ms) {
    Entry& e = vault.stored_.entries[*vault.findEntry(id)];
    e.updated += ms;
    const std::string aad = Crypto::aad(e.id, e.coll);
    SecretBytes text;
    vault.cipher_->open(e.blob, aad, text);
    std::optional<json::value> value = parseSecretJson(asText(text));
    value->get_object()[kStampKey] = e.updated;
    e.blob = vault.cipher_->seal(asBytes(secretJson(*value)), aad);
  }
};

}  // namespace tainik
