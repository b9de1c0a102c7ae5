#include <memory>

#include "engine/engine.hpp"
#include "vault/bitwarden.hpp"
#include "vault/kdbx.hpp"

namespace tainik {
namespace {

std::string_view withoutLeadingSpace(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

void Engine::importFile(SecretBytes data, std::optional<SecretString> password,
                        std::optional<SecretBytes> keyFile,
                        std::function<void(Outcome<json::object>)> done) {
  using Result = Outcome<json::object>;
  const auto refuse = [&](const char* message) {
    done(Result::error(std::make_exception_ptr(VaultError(message))));
  };
  if (vault.locked()) return refuse("Хранилище закрыто");
  touch();
  // Back on the loop with what a worker read: the items go into the vault (which refuses them
  // should it have locked meanwhile), and the report says which format the file was.
  const auto bringIn = [this, done](const char* format, auto apply) {
    json::object report;
    try {
      const CsvImport imported = apply();
      report = imported.toJson();
      if (imported.imported() > 0) {
        update();
        scheduleSync();
      }
    } catch (...) {
      done(Result::error(std::current_exception()));
      return;
    }
    report["format"] = format;
    done(Result::value(std::move(report)));
  };
  const std::string_view text = withoutLeadingSpace(asText(data));

  if (looksLikeKdbx(data)) {
    if (!password && !keyFile) return refuse("Введите пароль базы KeePass");
    auto file = std::make_shared<SecretBytes>(std::move(data));
    // Argon2 of a real database takes a second or more: the key and the decryption are the
    // worker's, the items the loop's.
    loop_.background<std::shared_ptr<KdbxFile>>(
        [file, password = std::move(password), keyFile = std::move(keyFile)] {
          auto db =
              std::make_shared<KdbxFile>(readKdbx(*file, kdbxCompositeKey(password, keyFile)));
          file->clear();
          return db;
        },
        [this, alive = std::weak_ptr<char>(alive_),
         bringIn](Outcome<std::shared_ptr<KdbxFile>> read) {
          if (alive.expired()) return;
          bringIn("kdbx", [&] { return vault.importKdbx(*read.get()); });
        });
    return;
  }

  if (text.starts_with("{")) {
    if (text.find("\"tainik-backup\"") != std::string_view::npos) {
      restoreFromBackup(std::string(text), password.value_or(SecretString()),
                        [done](Outcome<Vault::Restored> restored) {
                          try {
                            json::object report = restored.get().toJson();
                            report["format"] = "backup";
                            done(Result::value(std::move(report)));
                          } catch (...) {
                            done(Result::error(std::current_exception()));
                          }
                        });
      return;
    }
    if (looksLikeBitwarden(text)) {
      // An encrypted export derives its key first, which is the worker's too.
      loop_.background<std::shared_ptr<json::object>>(
          [file = std::string(text), password = std::move(password)] {
            return std::make_shared<json::object>(readBitwarden(file, password));
          },
          [this, alive = std::weak_ptr<char>(alive_),
           bringIn](Outcome<std::shared_ptr<json::object>> read) {
            if (alive.expired()) return;
            bringIn("bitwarden", [&] { return vault.importBitwarden(*read.get()); });
          });
      return;
    }
    return refuse(
        "Этот файл JSON Тайник не читает: подходят экспорт Bitwarden в JSON, резервная копия "
        "Тайника, база KeePass (.kdbx) и CSV");
  }

  json::object report;
  try {
    report = importCSV(text).toJson();
  } catch (...) {
    done(Result::error(std::current_exception()));
    return;
  }
  report["format"] = "csv";
  done(Result::value(std::move(report)));
}

}  // namespace tainik
