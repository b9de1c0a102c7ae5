#include "engine/engine.hpp"

namespace tainik {

void Engine::favicon(const std::string& domain,
                     std::function<void(std::optional<std::string>)> done) {
  favicons_.get(domain, std::move(done));
}

void Engine::askHubForIcons() {
  // The lookups outlive nothing of the engine's: they own the Favicons the engine owns. The
  // request itself runs on a worker with its own reference to the client, so signing out or
  // dropping the engine meanwhile leaves it harmless.
  favicons_.viaHub = [this, alive = std::weak_ptr<char>(alive_)](const std::string& domain,
                                                                 icons::Favicons::Answer bytes) {
    if (alive.expired() || !hub_) {
      bytes(std::nullopt);
      return;
    }
    loop_.background<std::optional<std::string>>(
        [hub = hub_, path = "/v1/icon/" + domain]() -> std::optional<std::string> {
          auto [status, body] = hub->data("GET", path);
          if (status != 200) return std::nullopt;
          return std::move(body);
        },
        [bytes = std::move(bytes)](Outcome<std::optional<std::string>> outcome) {
          bytes(outcome.ok() ? std::move(outcome.get()) : std::nullopt);
        });
  };
}

}  // namespace tainik
