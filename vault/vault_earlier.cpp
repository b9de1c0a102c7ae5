#include <algorithm>

#include "base/secure.hpp"
#include "vault/vault.hpp"

namespace tainik {

std::size_t Vault::staleCount() const {
  if (stored_.earlier.empty()) return 0;
  if (!cipher_) {
    return static_cast<std::size_t>(std::ranges::count_if(
        stored_.entries, [](const Entry& e) { return e.stale && !e.deleted; }));
  }
  // Besides the entries that do not open, those that do but hold a replaced version that does
  // not: its password waits for the old one too.
  return skipped_ +
         static_cast<std::size_t>(std::ranges::count_if(stored_.entries, [&](const Entry& e) {
           return !e.deleted && !e.lost.empty() && plain_.contains(e.id);
         }));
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
  if (std::ranges::find(stored_.earlier, found.header) == stored_.earlier.end()) {
    throw VaultError(std::string(kNotEarlier));
  }

  Crypto::Cipher earlier(found.key);
  // What came from the account sealed under this password can be checked now (a merge, not a
  // change of the user's: written with the next write, as a sync run's are).
  checkHeldBack(&earlier);
  Undo undo = undoFromHere();
  const std::size_t skippedBefore = skipped_;
  std::size_t recovered = 0;
  std::vector<std::size_t> opened;
  SecretBytes text;
  for (std::size_t i = 0; i < stored_.entries.size(); ++i) {
    const Entry& entry = stored_.entries[i];
    // Whatever does not open under the current key: our own stale changes, records another
    // device sealed under an old key before it heard of the change, and replaced versions of
    // such records waiting to give their passwords to a history.
    if (entry.deleted) continue;
    const bool readable = plain_.contains(entry.id);
    if (readable && entry.lost.empty()) continue;
    const std::string aad = Crypto::aad(entry.id, entry.coll);
    Entry resealed = entry;
    if (!readable) {
      try {
        earlier.open(entry.blob, aad, text);
      } catch (const VaultError&) {
        continue;  // sealed under another earlier password, or damaged: it stays as it is
      }
      resealed.blob = cipher_->seal(text, aad);
      resealed.dirty = true;
      resealed.stale = false;
    }
    bool opensHere = !readable;
    // Replaced versions waiting for a history are under the same old key, or were replaced here
    // since, under the current one.
    std::string lost;
    std::string_view rest = entry.lost;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string_view blob = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      if (!lost.empty()) lost += ' ';
      try {
        earlier.open(blob, aad, text);
        lost += cipher_->seal(text, aad);
        opensHere = true;
      } catch (const VaultError&) {
        lost += blob;  // sealed here after the change, under the current key
      }
    }
    if (!opensHere) continue;
    resealed.lost = std::move(lost);
    const Item* shown = plain_.find(entry.id);
    undo.cached.emplace_back(entry.id, shown ? std::optional<Item>(*shown) : std::nullopt);
    undo.replaced.emplace_back(i, std::exchange(stored_.entries[i], std::move(resealed)));
    cacheEntry(stored_.entries[i], true);
    opened.push_back(i);
    ++recovered;
  }
  const std::uint64_t mergedBefore = merged_;
  for (std::size_t i : opened) settleLost(i);
  try {
    persist();
  } catch (...) {
    takeBack(undo);
    skipped_ = skippedBefore;
    merged_ = mergedBefore;
    throw;
  }
  return recovered;
}

}  // namespace tainik
