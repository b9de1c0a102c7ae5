#pragma once

#include <memory>

#include "platform/secret_store.hpp"

namespace tainik {

class Loop;

// The token in the desktop keyring (GNOME Keyring, KWallet, KeePassXC: anything that speaks the
// Secret Service API), as an item of the schema "org.tainik.Token" with the attributes `service`
// and `account`, in the default collection.
//
// Every request first asks the session bus whether org.freedesktop.secrets is owned or can be
// started, so a desktop without a keyring fails at once; a keyring that does not answer (hung,
// or waiting on an unlock prompt) fails after `deadlineSeconds`, and its late answer is dropped.
// The store uses the process's shared session bus connection (GLib's, which libsecret uses too),
// taken on first use and again after the bus went away.
//
// Loop thread only. `loop` must run GLib's default main context (a GlibLoop), where libsecret
// delivers its answers, and must outlive the store. Dropping the store cancels what is under way
// without calling back.
class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(Loop& loop, double deadlineSeconds = 5.0);
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;
  ~SecretServiceStore() override;

  void lookup(const std::string& service, const std::string& account,
              std::function<void(std::optional<std::string>)> done) override;
  void store(const std::string& service, const std::string& account, const std::string& secret,
             std::function<void(bool)> done) override;
  void remove(const std::string& service, const std::string& account,
              std::function<void()> done) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tainik
