#include "engine/engine.hpp"

namespace tainik {
namespace {

constexpr double kSyncDebounce = 2.0;
constexpr const char* kTokenAccount = "token";

}  // namespace

// The account client and the sync algorithm arrive with the account service. Until then no
// sign-in can succeed, so `signedIn_` stays false and every trigger below returns at once, as it
// does for any signed-out user.

void Engine::sync() {
  if (!signedIn_ || syncing_) return;
}

void Engine::scheduleSync() {
  if (!signedIn_) return;
  if (pendingSync_) loop_.cancel(*pendingSync_);
  pendingSync_ = loop_.postAfter(kSyncDebounce, whileAlive([this] { sync(); }));
}

void Engine::signIn(std::string, std::string, std::optional<std::string>,
                    std::optional<std::string>, Done done) {
  done(std::make_exception_ptr(VaultError("Сервер не настроен в этой сборке")));
}

void Engine::signOut() {
  services_.secrets.remove(service_, kTokenAccount, [] {});
  defaults_->set("email", std::nullopt);
  signedIn_ = false;
  syncState_ = "off";
  update();
}

}  // namespace tainik
