#include <algorithm>
#include <thread>

#include "engine/engine.hpp"

namespace tainik {

void Engine::checkHealth(std::function<void(Outcome<std::string>)> done) {
  if (vault.locked()) {
    done(Outcome<std::string>::error(std::make_exception_ptr(VaultError("Хранилище закрыто"))));
    return;
  }
  // Copies of what the check reads, so the worker touches nothing of the vault's.
  auto logins = std::make_shared<std::vector<Health::Login>>();
  logins->reserve(healthEstimates_.size());
  vault.forEachItem([&](const Entry& entry, const Item& item) {
    auto login = Health::login(item, entry.id, entry.updated);
    if (!login) return;
    if (auto kept = healthEstimates_.find(login->id);
        kept != healthEstimates_.end() && kept->second.first == login->updated) {
      login->known = kept->second.second;
    }
    logins->push_back(std::move(*login));
  });
  const std::int64_t now = Vault::millisFromSeconds(loop_.now());
  // The estimating is the whole cost of a first check; it is shared by up to four threads.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  loop_.background<Health::Report>(
      [logins, now, workers] { return Health::check(*logins, now, workers); },
      [this, alive = std::weak_ptr<char>(alive_), logins,
       done = std::move(done)](Outcome<Health::Report> outcome) {
        if (alive.expired()) return;
        std::string reply;
        try {
          const Health::Report& report = outcome.get();
          // Kept for the logins this check saw and for no others, so the estimates of deleted
          // or changed items go.
          decltype(healthEstimates_) kept;
          kept.reserve(logins->size());
          for (const Health::Login& l : *logins) {
            if (l.known) kept.emplace(l.id, std::make_pair(l.updated, *l.known));
          }
          for (const auto& made : report.made) {
            kept.emplace(made.id, std::make_pair(made.updated, made.estimate));
          }
          healthEstimates_ = std::move(kept);
          reply = Health::toJson(report);
        } catch (...) {
          done(Outcome<std::string>::error(std::current_exception()));
          return;
        }
        done(Outcome<std::string>::value(std::move(reply)));
      });
}

}  // namespace tainik
