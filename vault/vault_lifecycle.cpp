#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>

#include "base/allocator.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_writer.hpp"
#include "vault/open_entries.hpp"
#include "vault/vault.hpp"
#include "vault/version_check.hpp"

namespace tainik {
void Vault::requireLongEnough(std::string_view password) {
  if (!longEnough(password)) throw VaultError("Мастер-пароль должен быть не короче 8 символов");
}

bool Vault::longEnough(std::string_view password) {
  return graphemeCount(password) >= kMinPasswordLength;
}

Vault::KeyParams Vault::keyParams() const {
  if (!stored_.meta) throw VaultError("Хранилища нет");
  const Meta& meta = *stored_.meta;
  auto salt = base64Decode(meta.salt);
  if (!salt || meta.iter < kMinIterations || meta.iter > kMaxIterations) {
    throw VaultError("Хранилища нет");
  }
  return {std::move(*salt), meta.iter};
}

Vault::NewHeader Vault::makeMeta(std::string_view password) {
  const Bytes salt = Crypto::random(Crypto::kSaltLength);
  NewHeader fresh{{}, Crypto::key(password, salt, Crypto::kIterations)};
  fresh.meta.v = 1;
  fresh.meta.salt = base64Encode(salt);
  fresh.meta.iter = Crypto::kIterations;
  fresh.meta.check =
      Crypto::seal(asBytes(kCheckMarker), fresh.key, Crypto::aad(kMetaId, kMetaColl));
  fresh.meta.updated = now();
  return fresh;
}

void Vault::create(std::string_view password) {
  requireLongEnough(password);
  if (exists()) throw VaultError("Хранилище уже есть");
  if (damaged_) throw VaultError(std::string(kDamaged));
  install(makeMeta(password));
}

void Vault::install(const NewHeader& fresh) {
  if (exists()) throw VaultError("Хранилище уже есть");
  Stored doc = stored_;
  doc.meta = fresh.meta;
  write(doc);  // first, so a vault that cannot be written is never shown as made
  unsaved_ = false;
  stored_.meta = fresh.meta;
  cipher_ = std::make_unique<Crypto::Cipher>(fresh.key);
  replaced_.reset();
  dropCache();
}

void Vault::unlock(std::string_view password) {
  const KeyParams params = keyParams();
  unlockWithKey(Crypto::key(password, params.salt, params.iter));
}

bool Vault::proves(const Meta& header, const Crypto::Key& key) {
  try {
    const SecretBytes marker = Crypto::open(header.check, key, Crypto::aad(kMetaId, kMetaColl));
    return asText(marker) == kCheckMarker;  // also rules out text that is not UTF-8
  } catch (const VaultError&) {
    return false;  // every way the check can fail means the same to the user
  }
}

void Vault::unlockWithKey(const Crypto::Key& candidate) {
  takeKey(candidate);
  decryptAll();
  checkHeldBack();
  settleAllLost();
}

void Vault::unlockWithKey(const Crypto::Key& candidate, SecretString& out, const Spill& spill) {
  takeKey(candidate);
  decryptAll(&out, spill);
  checkHeldBack();
  settleAllLost();
}

void Vault::takeKey(const Crypto::Key& candidate) {
  if (!stored_.meta) throw VaultError("Хранилища нет");
  if (!proves(*stored_.meta, candidate)) throw VaultError("Неверный мастер-пароль");
  cipher_ = std::make_unique<Crypto::Cipher>(candidate);
  replaced_.reset();
}

void Vault::dropCache(std::size_t firstBlock) {
  plain_.clear();
  skipped_ = 0;
  arenaResources_.clear();  // releases, and so wipes, the old arenas
  arena_ = newArena(firstBlock);
}

json::storage_ptr Vault::newArena(std::size_t firstBlock) {
  arenaResources_.push_back(std::make_unique<json::monotonic_resource>(
      std::max<std::size_t>(firstBlock, 64 * 1024), wipingStorage()));
  return json::storage_ptr(arenaResources_.back().get());
}

namespace {

// Opened items take about as much memory as their sealed text. An arena whose first block is
// that large holds a big vault's items in a few blocks straight from the system, in huge pages,
// rather than in a run of doubling smaller ones, each page of which costs a fault of its own.
std::size_t sealedBytes(std::span<const Entry> entries) {
  std::size_t bytes = 0;
  for (const Entry& entry : entries) bytes += entry.blob.size();
  return bytes;
}

}  // namespace

void Vault::decryptAll(SecretString* list, const Spill& spill) {
  try {
    openAll(list, spill);
  } catch (...) {
    // A cache that lacks some items must not pass for the open vault of an unlock reported as
    // failed: an export or a backup made from it would leave them out. So the vault locks again.
    cipher_.reset();
    replaced_.reset();
    dropCache();
    throw;
  }
}

void Vault::openAll(SecretString* list, const Spill& spill) {
  const std::span<const Entry> entries(stored_.entries);
  // Opening a large vault is most of what an unlock costs after the key: the second half is
  // opened on a thread of its own while this one opens the first. The entries stay unchanged
  // meanwhile, as nothing else runs on this thread until the other one is done.
  const std::size_t half = entries.size() >= kOpenInTwoFrom ? entries.size() / 2 : entries.size();
  dropCache(sealedBytes(entries.first(half)));
  if (!cipher_) return;
  plain_.reserve(entries.size());
  const std::span<const Entry> rest = entries.subspan(half);
  const json::storage_ptr restArena = rest.empty() ? arena_ : newArena(sealedBytes(rest));
  std::future<OpenedEntries> second;
  if (!rest.empty()) {
    try {
      second = std::async(std::launch::async, [cipher = cipher_->twin(), rest, restArena] {
        // Like every worker, it leaves no plaintext on its stack for the thread that gets it next.
        struct Scrub {
          ~Scrub() { scrubStack(); }
        } scrub;
        return openEntries(*cipher, rest, restArena);
      });
    } catch (const std::system_error&) {
      // No thread to be had: this one opens the second half too, below.
    }
  }
  // The list is written as the items open, in entries' order, unless two entries share an id:
  // the list then shows the item opened last at both places, which only the full cache knows.
  const bool writing = list != nullptr && index_.size() == entries.size();
  std::optional<ListWriter> writer;
  if (writing) {
    list->reserve(list->size() + 2 * kSpillBytes);
    writer.emplace(*list, spill, kSpillBytes);
  }
  ItemCache::Batch batch(plain_);
  const auto keep = [&](OpenedEntries& opened, std::size_t offset) {
    for (auto& [at, item] : opened.items) {
      const Entry& entry = entries[offset + at];
      if (writer) writer->add(entry, item);
      batch.put(entry.id, std::move(item));
    }
    skipped_ += opened.skipped;
  };
  // While the list is written, this thread opens its half a step at a time and writes each step
  // before the next, so the first pieces are handed on as soon as they can be.
  // On an exception here the future's destructor waits for the other thread before the arena it
  // fills can go.
  const std::size_t step = writing ? kOpenStep : std::max<std::size_t>(half, 1);
  for (std::size_t from = 0; from < half; from += step) {
    OpenedEntries opened =
        openEntries(*cipher_, entries.subspan(from, std::min(step, half - from)), arena_);
    keep(opened, from);
  }
  if (!rest.empty()) {
    OpenedEntries opened = second.valid() ? second.get() : openEntries(*cipher_, rest, restArena);
    keep(opened, half);
  }
  if (list != nullptr && !writing) appendListJson(*list, spill);
  // An entry that opens under this key is not stale, whatever it was marked.
  for (Entry& e : stored_.entries) {
    if (e.stale && plain_.contains(e.id)) {
      e.stale = false;
      unsaved_ = true;
    }
  }
}

void Vault::lock() {
  cipher_.reset();
  replaced_.reset();
  dropCache();
  releaseFreeMemory();
}

void Vault::changePassword(std::string_view oldPassword, std::string_view newPassword) {
  unlock(oldPassword);
  requireLongEnough(newPassword);
  rekey(makeMeta(newPassword));
}

void Vault::rekey(const NewHeader& fresh) {
  // Seal everything first, so a failure leaves the document and the key as they were.
  Crypto::Cipher cipher(fresh.key);
  std::vector<std::pair<std::size_t, std::string>> blobs;
  SecretBytes raw;
  for (std::size_t i = 0; i < stored_.entries.size(); ++i) {
    const Entry& entry = stored_.entries[i];
    const std::string aad = Crypto::aad(entry.id, entry.coll);
    if (entry.deleted) {
      // A deletion the old key sealed is one the new key makes, with the same time.
      if (entry.blob.empty() || !cipher_) continue;
      try {
        cipher_->open(entry.blob, aad, raw);
      } catch (const VaultError&) {
        continue;
      }
      blobs.emplace_back(i, cipher.seal(raw, aad));
      continue;
    }
    if (const Item* item = plain_.find(entry.id)) {
      // The cache leaves the version's sealed time out: it goes back in, unchanged.
      Item stamped(*item, wipingStorage());
      stamped[kStampKey] = entry.updated;
      const SecretString text = secretJson(stamped);
      blobs.emplace_back(i, cipher.seal(asBytes(text), aad));
      continue;
    }
    // Not in the lists but sealed under this key (its contents do not read as an item here, e.g.
    // written by a newer program): sealed again as it is, or no password would open it after
    // the change. Stale entries and damaged ones do not open and stay as they are.
    if (entry.stale || !cipher_) continue;
    try {
      cipher_->open(entry.blob, aad, raw);
    } catch (const VaultError&) {
      continue;
    }
    blobs.emplace_back(i, cipher.seal(raw, aad));
  }
  // Put in place, and taken back whole when the file cannot be written: the program must not
  // run on the new key while the file holds the old.
  Undo undo = undoFromHere();
  const Meta oldMeta = *stored_.meta;
  const std::vector<Meta> earlierBefore = stored_.earlier;
  stored_.meta = fresh.meta;
  // The old header stays known, here and, handed on with the new one, on every device: records
  // sealed under it that reach the account after the change (from a device that had not heard
  // of it) still open with the old password.
  rememberEarlier({oldMeta});
  for (auto& [index, blob] : blobs) {
    Entry& entry = stored_.entries[index];
    Entry updated = entry;
    updated.blob = std::move(blob);
    // The same version under another key: it keeps its time, so that it wins over nothing that
    // was changed after it, here or on another device that this one has not heard from yet.
    updated.dirty = true;
    undo.replaced.emplace_back(index, std::exchange(entry, std::move(updated)));
  }
  try {
    persist();
  } catch (...) {
    takeBack(undo);
    stored_.meta = oldMeta;
    stored_.earlier = earlierBefore;
    throw;
  }
  replaced_ = std::move(cipher_);
  cipher_ = std::make_unique<Crypto::Cipher>(fresh.key);
}

std::vector<std::filesystem::path> Vault::clearLocal() {
  // First, and with no backup of what it replaces: a wipe that cannot be written leaves the
  // vault as it was, and one that can leaves no copy of it under the usual backup's name.
  write(Stored{}, false);
  stored_ = Stored{};
  index_.clear();
  unsaved_ = false;
  lock();

  const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : ".";
  const std::string name = file_.filename().string();
  const std::string asideStart = name + ".damaged-";
  const std::string temporaryStart = "." + name + ".";  // writeDurably's, and the backup's link
  std::vector<std::filesystem::path> left;
  std::vector<std::string> names;
  if (files_.names(dir, names) != 0) {
    // Without the folder's names, the one leftover known by name.
    names = {backupPath(file_).filename().string()};
  }
  for (const std::string& other : names) {
    const bool ours = other == backupPath(file_).filename().string() ||
                      other.starts_with(asideStart) || other.starts_with(temporaryStart);
    if (!ours) continue;
    const int error = files_.remove(dir / other);
    if (error != 0 && error != ENOENT) left.push_back(dir / other);
  }
  files_.syncDir(dir);
  return left;
}

}  // namespace tainik
