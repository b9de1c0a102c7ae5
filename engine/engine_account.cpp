#include "base/error_text.hpp"
#include "base/unicode.hpp"
#include "engine/engine.hpp"
#include "service/account_header.hpp"
#include "service/vault_sync.hpp"

namespace tainik {
namespace {

constexpr double kSyncDebounce = 2.0;
constexpr const char* kRelocked = "Мастер-пароль изменён на другом устройстве: введите новый";
constexpr const char* kTooLarge =
    "Запись больше 160 КБ не отправлена на сервер: перенесите большой текст во вложенный файл";
constexpr const char* kSignInAgain = "Нужно войти заново";
constexpr const char* kNotSignedIn = "Вход в аккаунт не выполнен";

// Spaces and tabs (every Unicode space separator), not line breaks, as the login field trims.
std::string trimSpaces(std::string_view text) {
  const auto isSpace = [](std::string_view s, std::size_t& length, bool fromEnd) {
    // The space separators that occur in practice: ASCII space and tab, no-break space, the
    // typographic spaces U+2000..U+200A, narrow no-break, medium mathematical, ideographic.
    static const std::string_view kSpaces[] = {
        " ",      "\t",     "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u202f", "\u205f", "\u3000"};
    for (std::string_view space : kSpaces) {
      if (fromEnd ? s.ends_with(space) : s.starts_with(space)) {
        length = space.size();
        return true;
      }
    }
    return false;
  };
  std::size_t n = 0;
  while (isSpace(text, n, false)) text.remove_prefix(n);
  while (isSpace(text, n, true)) text.remove_suffix(n);
  return std::string(text);
}

}  // namespace

void Engine::sync() { syncThen(nullptr); }

void Engine::syncThen(std::function<void(std::exception_ptr)> then) {
  if (then) afterSync_.push_back(std::move(then));
  if (!hub_) return finishWaiters(std::make_exception_ptr(VaultError(kNotSignedIn)));
  // A run already under way may have pulled before the change that waits for this one: the
  // waiters get a run of their own once it ends.
  if (syncing_) return;
  if (vault.damaged()) {
    // A run would merge the account's records into a document that can never be written while
    // the damaged file is there; the user first sets it aside or restores the backup.
    syncState_ = "error";
    syncError_ = std::string(Vault::kDamaged);
    update();
    finishWaiters(std::make_exception_ptr(VaultError(syncError_)));
    return;
  }
  syncing_ = true;
  syncState_ = "syncing";
  update();
  std::vector<std::function<void(std::exception_ptr)>> waiting = std::move(afterSync_);
  afterSync_.clear();
  syncVault(vault, loop_, std::make_shared<HubRecords>(hub_), alive_,
            [this, waiting = std::move(waiting),
             refusedBefore = vault.refusedCount()](Outcome<SyncResult> outcome) mutable {
              std::exception_ptr failure;
              // Also when the run failed later: what was refused stays refused.
              if (vault.refusedCount() != refusedBefore) refusedNotice_ = true;
              if (outcome.ok()) {
                syncState_ = "idle";
                lastSync_ = loop_.now();
                if (outcome.get().relocked) {
                  relockPending_ = true;
                  // The key it was to be sealed under is no longer the vault's.
                  dropDraft("Мастер-пароль изменён на другом устройстве");
                }
                if (outcome.get().merged > 0) mergeNotice_ = true;
                // A run after the relock must not wipe its message while the vault still waits
                // for the new password.
                syncError_ = relockPending_ && vault.locked() ? kRelocked
                             : outcome.get().tooLarge > 0     ? kTooLarge
                                                              : "";
              } else {
                failure = failureOf(outcome);
                syncState_ = "error";
                syncError_ = errorText(failure, syncError_);
                if (syncError_ == kSignInAgain) signOut();
              }
              syncing_ = false;
              update();
              if (syncState_ == "idle") syncAttachments();
              for (auto& then : waiting) then(failure);
              // Those who asked while this run was under way.
              if (!afterSync_.empty()) syncThen(nullptr);
            });
}

void Engine::finishWaiters(std::exception_ptr failure) {
  std::vector<std::function<void(std::exception_ptr)>> waiting = std::move(afterSync_);
  afterSync_.clear();
  for (auto& then : waiting) then(failure);
}

void Engine::scheduleSync() {
  if (!hub_) return;
  if (pendingSync_) loop_.cancel(*pendingSync_);
  pendingSync_ = loop_.postAfter(kSyncDebounce, whileAlive([this] { sync(); }));
}

void Engine::signIn(std::string login, SecretString password, std::optional<std::string> invite,
                    std::optional<std::string> code, Done done) {
  if (!hubConfig_) {
    done(std::make_exception_ptr(VaultError("Сервер не настроен в этой сборке")));
    return;
  }
  auto client = std::make_shared<HubClient>(hubConfig_->url, hubConfig_->fingerprint);
  login = toLower(trimSpaces(login));
  if (code) code = trimSpaces(*code);
  // The request, and the key derivation of password sign-ins, run on a worker; so does the
  // look at the account's vault header, which must be the same vault as ours when we have one.
  struct Answer {
    SignIn signIn;
    std::optional<AccountHeader> header;
  };
  loop_.background<Answer>(
      [client, login, password = std::make_shared<const SecretString>(std::move(password)), invite,
       code, device = deviceName_, check = vault.exists()] {
        Answer answer;
        if (code) {
          answer.signIn = client->redeem(*code, device);
        } else if (invite) {
          answer.signIn = client->registerAccount(login, *password, *invite, device);
        } else {
          answer.signIn = client->login(login, *password, device);
        }
        client->token = answer.signIn.token;
        if (check) answer.header = findAccountHeader(*client);
        return answer;
      },
      [this, alive = std::weak_ptr<char>(alive_), client, done](Outcome<Answer> outcome) {
        if (alive.expired()) return;
        if (!outcome.ok()) {
          done(failureOf(outcome));
          return;
        }
        const Answer& answer = outcome.get();
        // Our own vault under another master password (changed on another device, or here while
        // signed out) is still ours: the first sync takes the later header, and what this
        // device has not sent yet stays. Only a vault that is not ours is refused.
        if (answer.header && vault.compareHeader(*answer.header) == Vault::HeaderOrder::kOther) {
          done(std::make_exception_ptr(VaultError(
              "У аккаунта уже есть другое хранилище. Сотрите хранилище на этом устройстве и "
              "войдите снова")));
          return;
        }
        keepSignIn(client, answer.signIn);
        done(nullptr);
      });
}

void Engine::keepSignIn(std::shared_ptr<HubClient> client, const SignIn& answer) {
  // store() replaces any earlier token; a separate delete could land after it.
  services_.secrets.store(service_, kTokenAccount, answer.token,
                          [this, alive = std::weak_ptr<char>(alive_),
                           mine = std::weak_ptr<HubClient>(client)](bool stored) {
                            // A later sign-in or a sign-out has its own say.
                            if (alive.expired() || hub_ != mine.lock()) return;
                            remembered_ = stored;
                            update();
                          });
  defaults_->set("email", json::value(answer.email));
  hub_ = std::move(client);
  syncState_ = "idle";
  update();
  sync();
}

void Engine::signOut() {
  if (hub_) {
    // Tell the service without waiting; whatever it answers changes nothing here.
    loop_.background<int>(
        [client = hub_] {
          client->call("POST", "/v1/logout");
          return 0;
        },
        [](Outcome<int>) {});
  }
  services_.secrets.remove(service_, kTokenAccount, [] {});
  defaults_->set("email", std::nullopt);
  hub_.reset();
  remembered_ = true;
  syncState_ = "off";
  update();
}

}  // namespace tainik
