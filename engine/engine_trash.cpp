#include "engine/engine.hpp"

namespace tainik {

std::size_t Engine::trash(const std::vector<std::string>& ids) {
  const std::size_t moved = vault.trash(ids, Vault::millisFromSeconds(loop_.now()));
  touch();
  update();
  scheduleSync();
  return moved;
}

std::size_t Engine::restore(const std::vector<std::string>& ids) {
  const std::size_t moved = vault.restore(ids);
  touch();
  update();
  scheduleSync();
  return moved;
}

void Engine::deleteItems(const std::vector<std::string>& ids) {
  vault.deleteItems(ids);
  touch();
  update();
  scheduleSync();
}

void Engine::purgeTrash() {
  // A write that fails is taken back by the vault; the next tick tries again. The user did
  // nothing, so this is no activity.
  try {
    if (vault.purgeTrash(Vault::millisFromSeconds(loop_.now())) > 0) scheduleSync();
  } catch (const VaultError&) {
  }
}

}  // namespace tainik
