/*
 * Brings one vault's attached contents and an account's records into step. syncFiles reads the
 * vault and the notes on disk into a Plan on the loop; run works from that copy on a worker,
 * without touching the Vault, and returns a Done whose cursor is stored back on the loop. The sent
 * note links one run to the next: it decides what still has to go out and how many tombstones a
 * removal needs. An exception ends the run with the cursor unmoved, so the next run pulls the same
 * records again.
 */
#include "service/file_sync.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "base/error_text.hpp"
#include "base/file.hpp"
#include "vault/attachments.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// A content some item lists: what opens it.
struct Wanted {
  std::string item;
  std::string key;
};

// Filled on the loop and only read on the worker, so the two threads share no vault state.
struct Plan {
  fs::path folder;
  fs::path sentFile;
  std::vector<std::string> send;
  // Files removed here, to take off the account; and those some item still lists.
  std::set<std::string> gone;
  std::set<std::string> listed;
  // Keyed by file id. When several items list one file, the item visited last supplies the key.
  std::map<std::string, Wanted> missing;
  std::int64_t cursor = 0;
};

struct Done {
  FileSyncResult result;
  std::int64_t cursor = 0;
};

// What was sent, or arrived, by file id: how many pieces it has on the account.
std::map<std::string, std::size_t> readSent(const fs::path& file) {
  std::map<std::string, std::size_t> sent;
  std::ifstream in(file);
  std::string id;
  std::size_t count = 0;
  // A missing file gives an empty map. Reading stops at the first pair that does not parse, and
  // whatever follows it counts as not sent.
  while (in >> id >> count) {
    if (acceptableFileId(id)) sent[id] = count;
  }
  return sent;
}

std::set<std::string> readGone(const fs::path& folder) {
  std::set<std::string> gone;
  std::ifstream in(folder / "gone");
  for (std::string line; std::getline(in, line);) {
    if (acceptableFileId(line)) gone.insert(line);
  }
  return gone;
}

void writeSent(const fs::path& file, const std::map<std::string, std::size_t>& sent) {
  std::string text;
  for (const auto& [id, count] : sent) text += id + " " + std::to_string(count) + "\n";
  writeDurably(FileSystem::system(), file, text);
}

// A stable name for an account's note of what was sent: FNV-1a of its name, in hex.
std::string accountTag(std::string_view account) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : account) hash = (hash ^ c) * 1099511628211ULL;
  // Sixteen hex digits and the closing zero; the padding in the format keeps the length fixed for
  // small hashes too.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// "<file id>.<piece>.<pieces>"
struct PieceName {
  std::string file;
  std::size_t index = 0;
  std::size_t count = 0;
};
std::optional<PieceName> readPieceName(std::string_view id) {
  const auto first = id.find('.');
  // A search from npos finds nothing, so an id without a first dot has no second one either.
  const auto second = id.find('.', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  PieceName name{std::string(id.substr(0, first)), 0, 0};
  if (!acceptableFileId(name.file)) return std::nullopt;
  // std::stoul throws when a part does not start with a number or is out of range; the id is then
  // skipped by the callers instead of ending the run.
  try {
    name.index = std::stoul(std::string(id.substr(first + 1, second - first - 1)));
    name.count = std::stoul(std::string(id.substr(second + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (name.count == 0 || name.count > 1000 || name.index >= name.count) return std::nullopt;
  return name;
}

std::string pieceId(std::string_view file, std::size_t index, std::size_t count) {
  return std::string(file) + "." + std::to_string(index) + "." + std::to_string(count);
}

// Runs on the worker. Removals go first, so the quota they free is there for the contents sent
// next; pulling comes before assembly, so pieces that arrive now can complete a file in the same
// run.
Done run(const Plan& plan, const RecordService& service) {
  Done done;
  const fs::path pieces = plan.folder / "pieces";
  std::map<std::string, std::size_t> sent = readSent(plan.sentFile);
  std::error_code error;

  // Pieces of removed files leave the account (and its quota) as tombstones.
  for (const std::string& file : plan.gone) {
    // The noted count is what rebuilds the piece ids, so a file with no note has nothing to
    // replace. For 86 pieces the first push carries 0 to 63 and the second 64 to 85.
    const auto known = sent.find(file);
    if (known != sent.end() && !plan.listed.contains(file)) {
      for (std::size_t from = 0; from < known->second; from += kFilePiecesAtOnce) {
        json::array records;
        for (std::size_t i = from; i < std::min(known->second, from + kFilePiecesAtOnce); ++i) {
          records.push_back(json::object{{"id", pieceId(file, i, known->second)},
                                         {"blob", ""},
                                         {"updated", Vault::now()},
                                         {"deleted", true}});
        }
        service.push(std::string(kFilesColl), std::move(records), std::nullopt);
      }
      sent.erase(known);
    }
  }
  // Reached only when every push above went through. One that throws leaves the list in place, and
  // the next run sends the tombstones again.
  if (!plan.gone.empty()) {
    writeSent(plan.sentFile, sent);
    fs::remove(plan.folder / "gone", error);
  }

  for (const std::string& file : plan.send) {
    const auto blob = readFile(plan.folder / file);
    if (!blob) continue;  // removed meanwhile
    // Rounds up: 131072 characters make one piece, 131073 make two. An empty text still makes one,
    // so that a record exists for it.
    const std::size_t count =
        std::max<std::size_t>(1, (blob->size() + kFilePiece - 1) / kFilePiece);
    for (std::size_t from = 0; from < count; from += kFilePiecesAtOnce) {
      json::array records;
      for (std::size_t i = from; i < std::min(count, from + kFilePiecesAtOnce); ++i) {
        records.push_back(
            json::object{{"id", pieceId(file, i, count)},
                         {"blob", std::string_view(*blob).substr(i * kFilePiece, kFilePiece)},
                         {"updated", Vault::now()},
                         {"deleted", false}});
      }
      service.push(std::string(kFilesColl), std::move(records), std::nullopt);
    }
    // Noted after the last piece and file by file. A push that fails midway makes the next run
    // send this file again from its first piece, but not the files finished before it.
    sent[file] = count;
    writeSent(plan.sentFile, sent);
    ++done.result.pushed;
  }

  std::int64_t cursor = plan.cursor;
  for (;;) {
    // A page of 8 MB at most.
    const PullPage page = service.pull(std::string(kFilesColl), cursor, kFilePiecesAtOnce);
    for (const RemoteItem& record : page.items) {
      const auto name = readPieceName(record.id);
      if (!name) continue;
      if (record.deleted) {
        // Removed on another device: its pieces go here, and its content when no item here
        // lists it any more (its item was deleted for good).
        fs::remove(pieces / pieceId(name->file, name->index, name->count), error);
        if (!plan.listed.contains(name->file)) fs::remove(plan.folder / name->file, error);
        sent.erase(name->file);
        continue;
      }
      // Pieces this run has just pushed can come back in the same pull; they stop here.
      if (fs::exists(plan.folder / name->file)) continue;  // here already
      if (writeDurably(FileSystem::system(), pieces / record.id, record.blob) != 0) {
        throw VaultError("Не удалось сохранить вложенный файл");
      }
    }
    cursor = std::max(cursor, page.cursor);
    // An empty page ends the loop even if it claims there is more, since asking again from the
    // same cursor could go on for ever.
    if (!page.more || page.items.empty()) break;
  }
  // Set only after every piece was stored: once the cursor is kept, these records are not pulled
  // again, and the copies on disk are what later runs build from.
  done.cursor = cursor;

  // Every piece on disk, by file.
  std::map<std::string, std::map<std::size_t, fs::path>> found;
  std::map<std::string, std::size_t> counts;
  // With the error code given, a folder that does not exist yet reads as an empty one.
  for (const auto& entry : fs::directory_iterator(pieces, error)) {
    const auto name = readPieceName(entry.path().filename().string());
    if (!name) continue;
    found[name->file][name->index] = entry.path();
    counts[name->file] = name->count;
  }
  for (const auto& [file, wanted] : plan.missing) {
    const auto have = found.find(file);
    // Pieces are keyed by index, so a second copy of one does not count twice. A file still short
    // of pieces waits on disk for a later run.
    if (have == found.end() || have->second.size() != counts[file]) continue;
    std::string blob;
    // The map goes by number, so piece 10 follows piece 9; sorted as file names it would come
    // before piece 2.
    for (const auto& [index, path] : have->second) blob += readFile(path).value_or("");
    try {
      // Called for its exception alone: what gets stored below is the sealed text, not the opened
      // content. After a failure the pieces stay and are tried again next run.
      Attachments::open(wanted.key, wanted.item, file, blob);  // only a content that opens
    } catch (const VaultError&) {
      continue;
    }
    if (writeDurably(FileSystem::system(), plan.folder / file, blob) != 0) {
      throw VaultError("Не удалось сохранить вложенный файл");
    }
    // Arrived from the account: nothing to send back.
    sent[file] = counts[file];
    writeSent(plan.sentFile, sent);
    for (const auto& [index, path] : have->second) fs::remove(path, error);
    ++done.result.pulled;
  }
  return done;
}

}  // namespace

void syncFiles(Vault& vault, Loop& loop, std::shared_ptr<const RecordService> service,
               std::string_view account, std::weak_ptr<char> alive,
               std::function<void(Outcome<FileSyncResult>)> done) {
  Plan plan;
  plan.folder = vault.attachments().folder();
  plan.sentFile = plan.folder / ("sent-" + accountTag(account));
  plan.cursor = vault.cursor(kFilesColl);
  const std::map<std::string, std::size_t> sent = readSent(plan.sentFile);
  plan.gone = readGone(plan.folder);
  // Splits the listed files by whether the content is on this device: held but not noted goes to
  // send, absent goes to missing. Entries without an id, a key or an acceptable id are passed
  // over.
  vault.forEachItem([&](const Entry& entry, const Item& item) {
    const json::value* files = item.if_contains("files");
    if (files == nullptr || !files->is_array()) return;
    for (const json::value& v : files->get_array()) {
      if (!v.is_object()) continue;
      const auto id = stringMember(v.get_object(), "id");
      const auto key = stringMember(v.get_object(), "key");
      if (!id || !key || !acceptableFileId(*id)) continue;
      plan.listed.emplace(*id);
      if (vault.attachments().has(*id)) {
        if (!sent.contains(std::string(*id))) plan.send.emplace_back(*id);
      } else {
        plan.missing[std::string(*id)] = Wanted{entry.id, std::string(*key)};
      }
    }
  });
  loop.background<Done>(
      [plan = std::move(plan), service] { return run(plan, *service); },
      [&vault, alive = std::move(alive), done = std::move(done)](Outcome<Done> outcome) {
        // Checked back on the loop before the captured vault reference is used. Once the owner is
        // gone, neither the cursor nor the callback is touched.
        if (alive.expired()) return;
        if (!outcome.ok()) {
          done(Outcome<FileSyncResult>::error(failureOf(outcome)));
          return;
        }
        vault.keepCursor(kFilesColl, outcome.get().cursor);
        done(Outcome<FileSyncResult>::value(outcome.get().result));
      });
}

}  // namespace tainik
