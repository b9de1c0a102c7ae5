#include "engine/engine.hpp"

namespace tainik {

void Engine::copy(std::string_view text, bool sensitive) {
  const std::uint64_t token = services_.clipboard.write(text);
  lastCopy_ = token;
  touch();
  if (!sensitive) return;
  const std::int64_t seconds = defaults_->integer("clear");
  if (seconds < 1) return;
  // Each copy brings its own clearing; it empties the clipboard only if this very copy is still
  // there, so earlier clearings never need cancelling.
  Clipboard& clipboard = services_.clipboard;
  loop_.postAfter(static_cast<double>(seconds),
                  whileAlive([&clipboard, token] { clipboard.clearIfOwned(token); }));
}

void Engine::qr(std::filesystem::path image, std::function<void(std::optional<std::string>)> done) {
  const QrReader& reader = services_.qr;
  loop_.background<std::optional<std::string>>(
      [&reader, image = std::move(image)] { return reader.read(image); },
      [alive = std::weak_ptr<char>(alive_), done](Outcome<std::optional<std::string>> outcome) {
        if (alive.expired()) return;
        done(outcome.ok() ? outcome.get() : std::nullopt);
      });
}

}  // namespace tainik
