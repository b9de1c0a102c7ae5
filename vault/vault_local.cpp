/*
 * Reads items by id from the open vault's cache of decrypted ones, and reads and writes the text
 * records of kLocalCollection. Those records are opened from their blob at each read and sealed at
 * each write, so both calls throw while the vault is locked.
 */
#include "base/bytes.hpp"
#include "vault/open_entries.hpp"
#include "vault/vault.hpp"

namespace tainik {

const Item* Vault::item(std::string_view id) const {
  const auto position = findEntry(id);
  if (!position || stored_.entries[*position].deleted) return nullptr;
  return plain_.find(id);
}

std::optional<SecretString> Vault::localRecord(std::string_view id) const {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  const auto position = findEntry(id);
  if (!position) return std::nullopt;
  const Entry& entry = stored_.entries[*position];
  if (entry.deleted || entry.coll != kLocalCollection || entry.stale) return std::nullopt;
  // A blob that does not open gives the same answer as a missing record, so callers cannot tell
  // the two apart.
  SecretBytes text;
  try {
    cipher_->open(entry.blob, Crypto::aad(entry.id, entry.coll), text);
  } catch (const VaultError&) {
    return std::nullopt;
  }
  return SecretString(asText(text));
}

void Vault::putLocalRecord(std::string_view id, std::string_view text) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  const std::string name(id);
  const std::string coll(kLocalCollection);
  // Taken before the first change: persistOrTakeBack() gets it with the entry replaced below.
  Undo undo = undoFromHere();
  const auto position = findEntry(id);
  // An id already used by another collection is refused, or a synced item would be overwritten.
  if (position && stored_.entries[*position].coll != kLocalCollection) {
    throw VaultError("Неверный идентификатор записи");
  }
  // Never dirty: nothing of it is for the account service.
  Entry entry{name,
              coll,
              cipher_->seal(asBytes(text), Crypto::aad(name, coll)),
              position ? stampAfter(stored_.entries[*position].updated) : now(),
              false,
              false,
              0};
  if (position) {
    undo.replaced.emplace_back(*position,
                               std::exchange(stored_.entries[*position], std::move(entry)));
  } else {
    appendEntry(std::move(entry));
  }
  persistOrTakeBack(undo);
}

}  // namespace tainik
