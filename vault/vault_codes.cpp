/*
 * Moves a standalone one-time code into a login: the login gets the code's link and the code item
 * goes to the trash. Both saves share one Undo, so a failure in either takes back both.
 */
#include "base/otp_link.hpp"
#include "base/wiping_resource.hpp"
#include "vault/item_past.hpp"
#include "vault/vault.hpp"

namespace tainik {

void Vault::foldCode(const std::string& codeId, const std::string& loginId, std::int64_t at) {
  if (!cipher_) throw VaultError("Хранилище закрыто");
  const Item* code = codeId == kFoldersId ? nullptr : plain_.find(codeId);
  const Item* login = loginId == kFoldersId ? nullptr : plain_.find(loginId);
  if (code == nullptr || login == nullptr || stringMember(*code, "t") != "totp" ||
      stringMember(*login, "t") != "login" || isTrashed(*code) || isTrashed(*login)) {
    throw VaultError("Перенести можно только код в логин");
  }
  if (!stringMember(*login, "otp").value_or("").empty())
    throw VaultError("У логина уже есть свой одноразовый код");
  // Both copies are finished before the first save, because code and login point into the cache
  // that saving may change.
  Item withCode(*login, wipingStorage());
  withCode["otp"] = std::string_view(TOTP::linkOf(*code));
  withCode["id"] = loginId;
  Item trashed(*code, wipingStorage());
  trashed["trashed"] = at;
  trashed["id"] = codeId;
  Undo undo = undoFromHere();
  try {
    saveUnwritten(std::move(withCode), undo);
    saveUnwritten(std::move(trashed), undo);
  } catch (...) {
    takeBack(undo);
    throw;
  }
  persistOrTakeBack(undo);
}

}  // namespace tainik
