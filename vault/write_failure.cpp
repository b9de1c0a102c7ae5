/*
 * Groups errno values by what the user can act on, space or folder access; other values get a
 * message without a cause.
 */
#include "vault/write_failure.hpp"

#include <cerrno>

namespace tainik {

VaultError writeFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return VaultError("Не удалось сохранить хранилище: нет места на диске");
    case EACCES:
    case EPERM:
    case EROFS:
      return VaultError("Не удалось сохранить хранилище: нет доступа к папке");
    default:
      return VaultError("Не удалось сохранить хранилище");
  }
}

}  // namespace tainik
