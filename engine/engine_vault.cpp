#include "engine/engine.hpp"

namespace tainik {
namespace {

// What a password change needs from its worker: the old key, proven against the header, and the
// new header unless the new password is too short.
struct ChangeKeys {
  Crypto::Key oldKey;
  std::optional<Vault::NewHeader> fresh;
};

constexpr const char* kChangeNeedsHub =
    "Нет связи с сервером: мастер-пароль не изменён. Смените его, когда связь появится";

// What a key derivation starts from: the header's parameters and the header itself, to notice
// whether it changed meanwhile. Nothing, after telling `done` why, when there is no usable header.
std::optional<std::pair<Vault::KeyParams, Meta>> derivationStart(const Vault& vault,
                                                                 const Engine::Done& done) {
  try {
    return std::make_pair(vault.keyParams(), *vault.stored().meta);
  } catch (...) {
    done(std::current_exception());
    return std::nullopt;
  }
}

}  // namespace

void Engine::touch() { lastActivity_ = loop_.now(); }

void Engine::create(SecretString password, Done done) {
  // Shared with the worker and back; SecretString wipes it when the last holder lets go.
  auto secret = std::make_shared<const SecretString>(std::move(password));
  try {
    // The same checks, in the same order, as the vault makes; it makes them again when the
    // header comes back, in case a vault appeared meanwhile.
    Vault::requireLongEnough(*secret);
    if (vault.exists()) throw VaultError("Хранилище уже есть");
    if (vault.damaged()) throw VaultError(std::string(Vault::kDamaged));
  } catch (...) {
    done(std::current_exception());
    return;
  }
  loop_.background<Vault::NewHeader>(
      [secret] { return Vault::makeMeta(*secret); },
      [this, alive = std::weak_ptr<char>(alive_), done](Outcome<Vault::NewHeader> outcome) {
        if (alive.expired()) return;
        try {
          vault.install(outcome.get());
        } catch (...) {
          done(std::current_exception());
          return;
        }
        touch();
        update();
        scheduleSync();
        done(nullptr);
      });
}

void Engine::unlock(SecretString password, Done done) {
  auto secret = std::make_shared<const SecretString>(std::move(password));
  auto start = derivationStart(vault, done);
  if (!start) return;
  const Vault::KeyParams& params = start->first;
  const Meta& header = start->second;
  loop_.background<Crypto::Key>(
      [secret, params] { return Crypto::key(*secret, params.salt, params.iter); },
      [this, alive = std::weak_ptr<char>(alive_), header, secret,
       done](Outcome<Crypto::Key> outcome) {
        if (alive.expired()) return;
        // Sync or a wipe may have replaced the header while the key was derived: derive again
        // against the header that is there now.
        if (vault.stored().meta != header) {
          unlock(*secret, done);
          return;
        }
        const std::uint64_t mergedBefore = vault.mergedCount();
        const std::uint64_t refusedBefore = vault.refusedCount();
        try {
          const Crypto::Key& key = outcome.get();
          bool opened = false;
          if (opening) {
            opening([&](SecretString& out, const Spill& spill) {
              opened = true;
              vault.unlockWithKey(key, out, spill);
            });
          }
          if (!opened) vault.unlockWithKey(key);  // no shell's hook, or one that did not open
        } catch (...) {
          done(std::current_exception());
          return;
        }
        relockPending_ = false;  // the user has entered the new password
        // Unlocking settles the merges made while the vault was locked.
        if (vault.mergedCount() != mergedBefore) mergeNotice_ = true;
        if (vault.refusedCount() != refusedBefore) refusedNotice_ = true;
        touch();
        updateAtOnce();
        sync();
        done(nullptr);
      });
}

void Engine::changePassword(SecretString oldPassword, SecretString newPassword, Done done) {
  auto oldSecret = std::make_shared<const SecretString>(std::move(oldPassword));
  auto newSecret = std::make_shared<const SecretString>(std::move(newPassword));
  auto start = derivationStart(vault, done);
  if (!start) return;
  const Vault::KeyParams& params = start->first;
  const Meta& header = start->second;
  loop_.background<ChangeKeys>(
      [oldSecret, newSecret, params, header] {
        ChangeKeys keys{Crypto::key(*oldSecret, params.salt, params.iter), std::nullopt};
        // Proving the old key here spares the second derivation when it is wrong.
        if (!Vault::proves(header, keys.oldKey)) throw VaultError("Неверный мастер-пароль");
        if (Vault::longEnough(*newSecret)) keys.fresh = Vault::makeMeta(*newSecret);
        return keys;
      },
      [this, alive = std::weak_ptr<char>(alive_), header, oldSecret, newSecret,
       done](Outcome<ChangeKeys> outcome) {
        if (alive.expired()) return;
        if (vault.stored().meta != header) {
          changePassword(*oldSecret, *newSecret, done);
          return;
        }
        auto keys = std::make_shared<ChangeKeys>();
        try {
          *keys = std::move(outcome.get());
          if (!keys->fresh) {
            vault.unlockWithKey(keys->oldKey);  // the old password was right
            Vault::requireLongEnough(*newSecret);
          }
        } catch (...) {
          done(std::current_exception());
          return;
        }
        const auto change = [this, header, oldSecret, newSecret, keys, done] {
          // A run may have taken a header changed elsewhere meanwhile: the change starts over
          // against it (and the old password is then most likely no longer right).
          if (vault.stored().meta != header) {
            changePassword(*oldSecret, *newSecret, done);
            return;
          }
          try {
            vault.unlockWithKey(keys->oldKey);
            vault.rekey(*keys->fresh);
          } catch (...) {
            done(std::current_exception());
            return;
          }
          update();
          sync();
          done(nullptr);
        };
        if (!hub_) return change();
        // Signed in, the change is made against what the account holds now: re-sealing only
        // what this device has seen would overwrite the edits it has not, or leave them sealed
        // under a key that nobody opens once the new header is there.
        syncThen(
            [this, alive = std::weak_ptr<char>(alive_), change, done](std::exception_ptr failed) {
              if (alive.expired()) return;
              // Signed out by the run (the token was refused): no account to be current with.
              if (!failed || !hub_) return change();
              done(vault.damaged() ? failed : std::make_exception_ptr(VaultError(kChangeNeedsHub)));
            });
      });
}

void Engine::recoverEarlier(SecretString password, Counted done) {
  auto secret = std::make_shared<const SecretString>(std::move(password));
  if (vault.locked()) {
    done(Outcome<std::size_t>::error(std::make_exception_ptr(VaultError("Хранилище закрыто"))));
    return;
  }
  std::vector<Meta> earlier = vault.stored().earlier;
  loop_.background<Vault::EarlierKey>(
      [secret, earlier] { return Vault::proveEarlier(earlier, *secret); },
      [this, alive = std::weak_ptr<char>(alive_), done](Outcome<Vault::EarlierKey> outcome) {
        if (alive.expired()) return;
        std::size_t recovered = 0;
        const std::uint64_t mergedBefore = vault.mergedCount();
        const std::uint64_t refusedBefore = vault.refusedCount();
        try {
          recovered = vault.recoverEarlier(outcome.get());
        } catch (...) {
          done(Outcome<std::size_t>::error(std::current_exception()));
          return;
        }
        // An opened change may have lost to a later edit meanwhile: merged now.
        if (vault.mergedCount() != mergedBefore) mergeNotice_ = true;
        if (vault.refusedCount() != refusedBefore) refusedNotice_ = true;
        touch();
        update();
        scheduleSync();
        done(Outcome<std::size_t>::value(recovered));
      });
}

void Engine::lock() {
  lockVault();
  mergeNotice_ = false;
  refusedNotice_ = false;
  update();
}

std::string Engine::save(Item item) {
  std::string id = vault.save(std::move(item));
  mergeNotice_ = false;
  touch();
  update();
  scheduleSync();
  return id;
}

void Engine::deleteItem(const std::string& id) {
  vault.deleteItem(id);
  touch();
  update();
  scheduleSync();
}

CsvImport Engine::importCSV(std::string_view text) {
  CsvImport count = vault.importCSV(text);
  update();
  scheduleSync();
  return count;
}

void Engine::wipe() {
  std::vector<std::filesystem::path> left = vault.clearLocal();
  draft_.reset();
  lockSaved_.reset();
  // The attached files' contents go with their items.
  if (!vault.attachments().removeAll()) left.push_back(vault.attachments().folder());
  // The icon cache names the sites of the items; it goes with them.
  const bool iconsGone = favicons_.clear();
  update();
  if (!left.empty()) {
    std::string paths;
    for (const std::filesystem::path& path : left) {
      if (!paths.empty()) paths += ", ";
      paths += path.string();
    }
    throw VaultError("Хранилище стёрто, но не удалось удалить файлы с его записями: " + paths);
  }
  if (!iconsGone) {
    throw VaultError("Хранилище стёрто, но не удалось удалить значки сайтов: " +
                     iconFolder_.string());
  }
}

std::string Engine::setAside() {
  std::string path = vault.setAside(Vault::millisFromSeconds(loop_.now())).string();
  update();
  return path;
}

std::string Engine::restoreBackup() {
  std::string path = vault.restoreBackup(Vault::millisFromSeconds(loop_.now())).string();
  update();
  return path;
}

}  // namespace tainik
