#include <exception>
#include <future>
#include <optional>
#include <system_error>

#include "base/secret_string.hpp"
#include "base/unicode.hpp"
#include "engine/engine.hpp"
#include "vault/backup.hpp"

namespace tainik {
namespace {

// As long as a master password must be: the file may travel where anyone can try guesses.
void requireBackupPassword(std::string_view password) {
  if (password.empty()) throw VaultError(std::string(Backup::kNoPassword));
  if (graphemeCount(password) < Vault::kMinPasswordLength) {
    throw VaultError("Пароль резервной копии должен быть не короче 8 символов");
  }
}

}  // namespace

// A backup being made: the sealed entries copied so far, in steps between which the loop serves
// other requests, and what the worker needs to write the file.
struct Engine::BackupCopy {
  std::shared_ptr<const SecretString> password;
  std::int64_t iterations = 0;
  std::int64_t made = 0;
  std::function<void(Outcome<std::string>)> done;
  Vault::Sealed source;
  std::vector<std::string> folders;  // the empty folders the user made
  std::uint64_t revision = 0;        // of the items copied so far
  std::size_t next = 0;              // the entry position to go on from
  // The two halves made on workers, and the first failure of either.
  std::optional<Backup::FileKey> key;
  std::optional<SecretString> payload;
  std::exception_ptr failure;
  bool finished = false;  // sealing began, or the failure was reported
};

void Engine::makeBackup(SecretString password, std::function<void(Outcome<std::string>)> done) {
  auto copy = std::make_shared<BackupCopy>();
  copy->password = std::make_shared<const SecretString>(std::move(password));
  copy->made = Vault::millisFromSeconds(loop_.now());
  copy->done = std::move(done);
  try {
    if (vault.locked()) throw VaultError("Хранилище закрыто");
    requireBackupPassword(*copy->password);
    // The vault's own strength, so the file is no easier to guess at than the vault.
    copy->iterations = vault.keyParams().iter;
  } catch (...) {
    copy->done(Outcome<std::string>::error(std::current_exception()));
    return;
  }
  touch();
  copy->revision = vault.itemsRevision();
  copyForBackup(copy);
}

void Engine::copyForBackup(const std::shared_ptr<BackupCopy>& copy) {
  // A copy of 100000 sealed entries takes tens of milliseconds: a step at a time, so that no
  // request waits behind more than one.
  constexpr std::size_t kStep = 8192;
  try {
    if (vault.locked()) throw VaultError("Хранилище закрыто");
    if (vault.itemsRevision() != copy->revision) {
      // The items changed between two steps: the backup is of the items as they are now.
      copy->source.entries.clear();
      copy->next = 0;
      copy->revision = vault.itemsRevision();
    }
    copy->next = vault.copyBackupSource(copy->source, copy->next, kStep);
    if (copy->next < vault.stored().entries.size()) {
      loop_.post([this, alive = std::weak_ptr<char>(alive_), copy] {
        if (!alive.expired()) copyForBackup(copy);
      });
      return;
    }
    // The key of the items copied, all in this revision.
    copy->source.cipher = vault.backupCipher();
    copy->folders = vault.madeFolders();
  } catch (...) {
    copy->done(Outcome<std::string>::error(std::current_exception()));
    return;
  }
  // Opening and writing the items, for a large vault far longer than the page may wait, is a
  // worker's; the file's key is derived on another meanwhile, as the two take about as long each
  // for a large vault and neither needs the other. The one that ends second has the file sealed.
  // They share the copy, which the loop no longer touches but for taking in their outcomes.
  loop_.background<Backup::FileKey>(
      [copy] { return Backup::fileKey(*copy->password, copy->iterations); },
      [this, alive = std::weak_ptr<char>(alive_), copy](Outcome<Backup::FileKey> outcome) {
        if (alive.expired()) return;
        try {
          copy->key = std::move(outcome.get());
        } catch (...) {
          copy->failure = std::current_exception();
        }
        finishBackup(copy);
      });
  loop_.background<SecretString>(
      [copy] {
        // An item's text is shorter than its sealed form, which carries a nonce and a tag in
        // base64: their sum is room enough for the payload.
        std::size_t room = 64;
        for (const Entry& entry : copy->source.entries) room += entry.blob.size() + 64;
        SecretString payload =
            Backup::payload(Vault::openBackup(copy->source), copy->made, copy->folders, room);
        // Freed here rather than on the loop, where tens of megabytes would hold it up too.
        copy->source = {};
        return payload;
      },
      [this, alive = std::weak_ptr<char>(alive_), copy](Outcome<SecretString> outcome) {
        if (alive.expired()) return;
        try {
          copy->payload = std::move(outcome.get());
        } catch (...) {
          copy->failure = std::current_exception();
        }
        finishBackup(copy);
      });
}

void Engine::finishBackup(const std::shared_ptr<BackupCopy>& copy) {
  if (copy->finished) return;  // the other half failed and was reported
  if (copy->failure) {
    copy->finished = true;
    copy->payload.reset();
    copy->done(Outcome<std::string>::error(copy->failure));
    return;
  }
  if (!copy->key || !copy->payload) return;  // the other half is still at work
  copy->finished = true;
  loop_.background<std::string>(
      [copy] {
        std::string file = Backup::seal(*copy->payload, *copy->key);
        copy->payload->wipeAll();
        copy->payload.reset();
        copy->key.reset();
        return file;
      },
      [alive = std::weak_ptr<char>(alive_), copy](Outcome<std::string> outcome) {
        if (alive.expired()) return;
        copy->done(std::move(outcome));
      });
}

void Engine::restoreFromBackup(std::string text, SecretString password,
                               std::function<void(Outcome<Vault::Restored>)> done) {
  using Result = Outcome<Vault::Restored>;
  auto secret = std::make_shared<const SecretString>(std::move(password));
  if (vault.locked()) {
    done(Result::error(std::make_exception_ptr(VaultError("Хранилище закрыто"))));
    return;
  }
  touch();
  struct Opened {
    std::vector<Item> items;
    std::vector<std::string> folders;
  };
  loop_.background<Opened>(
      [text = std::move(text), secret] {
        const SecretBytes plain = Backup::open(text, *secret);
        return Opened{Backup::items(plain), Backup::folders(plain)};
      },
      [this, alive = std::weak_ptr<char>(alive_), done](Outcome<Opened> outcome) {
        if (alive.expired()) return;
        Vault::Restored restored;
        try {
          // The vault may have locked while the key was derived: restoreItems refuses then.
          Opened opened = std::move(outcome.get());
          restored = vault.restoreItems(std::move(opened.items));
          // The empty folders after the items: they add no item, so they count in no figure.
          vault.makeFolders(opened.folders);
        } catch (...) {
          done(Result::error(std::current_exception()));
          return;
        }
        if (restored.added > 0) {
          update();
          scheduleSync();
        }
        done(Result::value(restored));
      });
}

}  // namespace tainik
