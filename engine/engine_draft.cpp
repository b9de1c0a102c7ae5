#include "base/error_text.hpp"
#include "engine/engine.hpp"

namespace tainik {

void Engine::keepDraft(std::optional<Item> draft) {
  if (vault.locked()) return;
  draft_ = std::move(draft);
  if (lockSaved_) {
    lockSaved_.reset();
    update();
  }
}

void Engine::lockVault() {
  if (draft_ && !vault.locked()) {
    // Saved as any edit is (a login's replaced password goes to its history), without counting
    // as activity: the user is away. It syncs with the next run after the unlock.
    LockSaved saved;
    try {
      saved.id = vault.save(std::move(*draft_));
    } catch (...) {
      // A draft the vault refuses (a full disk, an unknown kind) is lost with the key; the page
      // says so instead of pretending it was kept.
      saved.error = errorText(std::current_exception(), "Не удалось сохранить запись");
    }
    lockSaved_ = std::move(saved);
  }
  draft_.reset();
  vault.lock();
  // Whatever locked the vault (the user, the timer, sleep, the screen lock, the tray), a copied
  // secret goes with its key; another program's content is left alone.
  if (lastCopy_ != 0) {
    services_.clipboard.clearIfOwned(lastCopy_);
    lastCopy_ = 0;
  }
}

void Engine::dropDraft(std::string why) {
  if (!draft_ || !vault.locked()) return;
  draft_.reset();
  lockSaved_ = LockSaved{std::nullopt, std::move(why)};
}

void Engine::checkPassword(SecretString password, std::function<void(Outcome<bool>)> done) {
  if (vault.locked()) {
    done(Outcome<bool>::error(std::make_exception_ptr(VaultError("Хранилище закрыто"))));
    return;
  }
  auto secret = std::make_shared<const SecretString>(std::move(password));
  const Vault::KeyParams params = vault.keyParams();
  const Meta header = *vault.stored().meta;
  loop_.background<bool>(
      [secret, params, header] {
        return Vault::proves(header, Crypto::key(*secret, params.salt, params.iter));
      },
      [alive = std::weak_ptr<char>(alive_), done](Outcome<bool> outcome) {
        if (alive.expired()) return;
        done(std::move(outcome));
      });
}

}  // namespace tainik
