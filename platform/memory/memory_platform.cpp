/*
 * Keeps secrets, clipboard text and QR results in plain members that tests can set and inspect.
 * Secret store calls act at once but post their answers to the loop, so callbacks wait until it
 * runs.
 */
#include "platform/memory/memory_platform.hpp"

#include "base/loop.hpp"

namespace tainik {

void MemorySecretStore::lookup(const std::string& service, const std::string& account,
                               std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> found;
  if (available) {
    if (auto it = secrets.find({service, account}); it != secrets.end()) found = it->second;
  }
  // The answer is a copy taken now; a store() made before the callback runs does not change it.
  loop_.post([done = std::move(done), found] { done(found); });
}

void MemorySecretStore::store(const std::string& service, const std::string& account,
                              const std::string& secret, std::function<void(bool)> done) {
  if (available) secrets[{service, account}] = secret;
  loop_.post([done = std::move(done), ok = available] { done(ok); });
}

void MemorySecretStore::remove(const std::string& service, const std::string& account,
                               std::function<void()> done) {
  if (available) secrets.erase({service, account});
  loop_.post(std::move(done));
}

std::uint64_t MemoryClipboard::write(std::string_view t) {
  text = std::string(t);
  concealed = true;
  ++writes;
  owner_ = next_++;
  return owner_;
}

void MemoryClipboard::clearIfOwned(std::uint64_t token) {
  // Only the latest write's token clears: after writes returning 1 and 2, token 1 does nothing.
  // Tokens start at 1, leaving 0 for content that is not ours.
  if (owner_ == 0 || token != owner_) return;
  text.reset();
  concealed = false;
  owner_ = 0;
}

void MemoryClipboard::copyElsewhere(std::string t) {
  text = std::move(t);
  concealed = false;
  owner_ = 0;
}

std::optional<std::string> FixedQrReader::read(const std::filesystem::path& image) const {
  if (auto it = texts.find(image.filename().string()); it != texts.end()) return it->second;
  return std::nullopt;
}

}  // namespace tainik
