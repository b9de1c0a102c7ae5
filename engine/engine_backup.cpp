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

void Engine::makeBackup(SecretString password, std::function<void(Outcome<std::string>)> done) {
  auto secret = std::make_shared<const SecretString>(std::move(password));
  std::shared_ptr<const SecretString> payload;
  std::int64_t iterations = 0;
  try {
    if (vault.locked()) throw VaultError("Хранилище закрыто");
    requireBackupPassword(*secret);
    // The vault's own strength, so the file is no easier to guess at than the vault.
    iterations = vault.keyParams().iter;
    payload = std::make_shared<const SecretString>(Backup::payload(
        vault.backupItems(), Vault::millisFromSeconds(loop_.now()), vault.madeFolders()));
  } catch (...) {
    done(Outcome<std::string>::error(std::current_exception()));
    return;
  }
  touch();
  loop_.background<std::string>(
      [secret, payload, iterations] { return Backup::seal(*payload, *secret, iterations); },
      [alive = std::weak_ptr<char>(alive_), done](Outcome<std::string> outcome) {
        if (alive.expired()) return;
        done(std::move(outcome));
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
