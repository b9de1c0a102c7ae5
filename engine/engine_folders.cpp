/*
 * Passes edits of folders, attached files and codes on to the vault, then does the engine's part.
 * The vault call comes first in every method, so one that throws leaves the idle clock, the change
 * event and the sync schedule untouched. Once it has returned, the other three calls run whatever
 * the count, even when it is zero.
 */
#include "engine/engine.hpp"

namespace tainik {

// Each is an edit the user made: it counts as activity and syncs like any other.

void Engine::makeFolder(std::string_view path) {
  vault.makeFolder(path);
  touch();
  update();
  scheduleSync();
}

std::size_t Engine::moveItems(const std::vector<std::string>& ids, std::string_view folder) {
  const std::size_t moved = vault.moveItems(ids, folder);
  touch();
  update();
  scheduleSync();
  return moved;
}

std::size_t Engine::renameFolder(std::string_view from, std::string_view to) {
  const std::size_t moved = vault.renameFolder(from, to);
  touch();
  update();
  scheduleSync();
  return moved;
}

std::size_t Engine::trashFolder(std::string_view path) {
  // Time comes from the loop's clock, which tests can advance by hand, converted to the
  // milliseconds the vault takes.
  const std::size_t trashed = vault.trashFolder(path, Vault::millisFromSeconds(loop_.now()));
  touch();
  update();
  scheduleSync();
  return trashed;
}

std::string Engine::addFile(const std::string& item, std::string_view name,
                            std::span<const std::uint8_t> data) {
  std::string id = vault.addFile(item, name, data, Vault::millisFromSeconds(loop_.now()));
  touch();
  update();
  scheduleSync();
  return id;
}

void Engine::removeFile(const std::string& item, const std::string& file) {
  vault.removeFile(item, file);
  touch();
  update();
  scheduleSync();
}

void Engine::foldCode(const std::string& code, const std::string& login) {
  vault.foldCode(code, login, Vault::millisFromSeconds(loop_.now()));
  touch();
  update();
  scheduleSync();
}

std::size_t Engine::foldersFromTitles() {
  const std::size_t changed = vault.foldersFromTitles();
  touch();
  update();
  scheduleSync();
  return changed;
}

}  // namespace tainik
