// The vault's side of its file: reading it at start, writing it after every change, and what
// the user can do with a file that does not read.
#include <cerrno>
#include <ctime>

#include "base/file.hpp"
#include "vault/vault.hpp"
#include "vault/write_failure.hpp"

namespace tainik {
namespace {

// A header that cannot be what this program or any other wrote: one flipped bit in it would
// otherwise read as "no vault" or as a wrong master password.
bool wellFormed(const Meta& meta) {
  const auto salt = base64Decode(meta.salt);
  if (!salt || meta.iter < Vault::kMinIterations || meta.iter > Vault::kMaxIterations) {
    return false;
  }
  if (!std::string_view(meta.check).starts_with(Crypto::kBlobPrefix)) return false;
  const auto sealed = base64Decode(std::string_view(meta.check).substr(Crypto::kBlobPrefix.size()));
  return sealed && sealed->size() >= Crypto::kNonceLength + Crypto::kTagLength;
}

// The document in the file, when it is whole; `error` says why there is none when the file did
// not read. Read in blocks and parsed as it comes: the text of a large vault is never held whole.
std::optional<Stored> readable(FileSystem& files, const std::filesystem::path& file, int& error) {
  StoredReader reader;
  error = files.readPieces(file, [&reader](std::string_view piece) { reader.feed(piece); });
  if (error != 0) return std::nullopt;
  auto doc = reader.finish();
  if (doc && doc->meta && !wellFormed(*doc->meta)) doc.reset();
  return doc;
}

// "vault.json.damaged-20261216-190512": the UTC time to the second, sorting as it happened; a
// second one within the same second gets "-2" and so on.
std::filesystem::path asidePath(FileSystem& files, const std::filesystem::path& file,
                                std::int64_t at) {
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::filesystem::path base = file;
  base += std::string(".damaged-") + stamp;
  std::filesystem::path aside = base;
  for (int n = 2; files.read(aside).error != ENOENT; ++n) {
    aside = base;
    aside += "-" + std::to_string(n);
  }
  return aside;
}

}  // namespace

void Vault::load() {
  stored_ = Stored{};
  damaged_ = false;
  backupUsable_ = false;
  unsaved_ = false;
  int error = 0;
  if (auto doc = readable(files_, file_, error)) {
    stored_ = std::move(*doc);
  } else if (error != ENOENT) {
    damaged_ = true;
    int backupError = 0;
    const auto backup = readable(files_, backupPath(file_), backupError);
    backupUsable_ = backup && backup->meta;
  }
  reindex();
}

void Vault::persist() {
  write(stored_);
  unsaved_ = false;
}

void Vault::write(const Stored& doc, bool keepBackup) {
  // A file that did not read is never written over, whoever asks: the user decides its fate.
  if (damaged_) throw VaultError(std::string(kDamaged));
  const auto produce = [&doc](const Append& append) { return encodeStored(doc, append); };
  if (const int error = writeDurably(files_, file_, produce, keepBackup); error != 0) {
    throw writeFailure(error);
  }
}

std::filesystem::path Vault::setAside(std::int64_t at) {
  if (!damaged_) throw VaultError("Файл хранилища не повреждён");
  const std::filesystem::path aside = asidePath(files_, file_, at);
  if (const int error = files_.rename(file_, aside); error != 0) throw writeFailure(error);
  // The backup belongs with it: a new vault's second write would replace it.
  std::filesystem::path backupAside = aside;
  backupAside += ".bak";
  files_.rename(backupPath(file_), backupAside);  // there may be none
  files_.syncDir(file_.has_parent_path() ? file_.parent_path() : ".");
  lock();
  load();
  return aside;
}

std::filesystem::path Vault::restoreBackup(std::int64_t at) {
  if (!damaged_) throw VaultError("Файл хранилища не повреждён");
  // Read whole: the copy put in place is the backup's very text.
  FileSystem::Read backup = files_.read(backupPath(file_));
  auto doc = backup.error == 0 ? decodeStored(backup.data) : std::nullopt;
  if (!doc || !doc->meta || !wellFormed(*doc->meta)) throw VaultError("Резервной копии нет");
  const std::filesystem::path aside = asidePath(files_, file_, at);
  if (const int error = files_.rename(file_, aside); error != 0) throw writeFailure(error);
  // A copy, not the same file under two names: the backup stays as it is until the next write.
  if (const int error = writeDurably(files_, file_, backup.data); error != 0) {
    files_.rename(aside, file_);  // as it was: still damaged, and still offered
    throw writeFailure(error);
  }
  lock();
  load();
  return aside;
}

}  // namespace tainik
