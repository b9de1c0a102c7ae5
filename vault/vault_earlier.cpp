#include <algorithm>

#include "base/secure.hpp"
#include "vault/vault.hpp"

namespace tainik {

std::size_t Vault::staleCount() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(stored_.entries, [](const Entry& e) { return e.stale && !e.deleted; }));
}

Vault::EarlierKey Vault::proveEarlier(const std::vector<Meta>& earlier, std::string_view password) {
  // Newest first: the password a user remembers best is the one they used last.
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    const auto salt = base64Decode(it->salt);
    if (!salt || it->iter < kMinIterations || it->iter > kMaxIterations) continue;
    Crypto::Key key = Crypto::key(password, *salt, it->iter);
    if (proves(*it, key)) return {*it, std::move(key)};
  }
  throw VaultError(std::string(kNotEarlier));
}

std::size_t Vault::recoverEarlier(const EarlierKey& found) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  const auto header = std::ranges::find(stored_.earlier, found.header);
  if (header == stored_.earlier.end()) throw VaultError(std::string(kNotEarlier));

  Crypto::Cipher earlier(found.key);
  Undo undo = undoFromHere();
  const std::vector<Meta> earlierBefore = stored_.earlier;
  std::size_t recovered = 0;
  std::size_t readable = 0;
  SecretBytes text;
  for (std::size_t i = 0; i < stored_.entries.size(); ++i) {
    const Entry& entry = stored_.entries[i];
    if (!entry.stale || entry.deleted) continue;
    const std::string aad = Crypto::aad(entry.id, entry.coll);
    try {
      earlier.open(entry.blob, aad, text);
    } catch (const VaultError&) {
      continue;  // sealed under another earlier password, or damaged: it stays as it is
    }
    Entry resealed = entry;
    resealed.blob = cipher_->seal(text, aad);
    resealed.updated = stampAfter(entry.updated);
    resealed.dirty = true;
    resealed.stale = false;
    undo.cached.emplace_back(entry.id, std::nullopt);  // a stale entry is never in the cache
    undo.replaced.emplace_back(i, std::exchange(stored_.entries[i], std::move(resealed)));
    cacheEntry(stored_.entries[i]);
    ++recovered;
    if (plain_.contains(stored_.entries[i].id)) ++readable;
  }
  // Whatever that password sealed is open now. Once nothing is stale, no header is needed.
  std::erase(stored_.earlier, found.header);
  if (staleCount() == 0) stored_.earlier.clear();
  try {
    persist();
  } catch (...) {
    takeBack(undo);
    stored_.earlier = earlierBefore;
    throw;
  }
  skipped_ -= std::min(skipped_, readable);
  return recovered;
}

}  // namespace tainik
