#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_system.hpp"
#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "vault/attachments.hpp"
#include "vault/crypto.hpp"
#include "vault/csv_import.hpp"
#include "vault/item_cache.hpp"
#include "vault/kdbx.hpp"
#include "vault/records.hpp"
#include "vault/version_check.hpp"

namespace tainik {

// The item dictionary as the page sees it: string keys to JSON values, the kind under "t".
using Item = json::object;

// The local vault: the document on disk, and while unlocked the vault key and the decrypted
// items. Exactly one exists, owned by the engine, and it lives on the main loop: it has no lock
// and every call must come from that thread. The slow, pure halves of unlocking and of changing
// the master password (key derivation, making a header) are static so they can run on a worker;
// their results are applied here on the loop.
//
// Refusals throw VaultError with the user's Russian message. So does a change that cannot be
// written to the file (a full disk, a read-only folder): it is then taken back in memory too, so
// what the user sees is what the file holds. (Only a sync run's merge stays in memory when its
// write fails, to be written by the next one; see unsaved().)
//
// Tests reach the document through VaultTestAccess (vault_test_access.hpp).
class Vault {
 public:
  // Reads `file` through `files`. No file is the empty document (no vault). A file that exists
  // but does not read (unreadable, ill-formed, or with a header no program writes) is damaged:
  // the document is empty, and the file is left as it is, never written over.
  explicit Vault(std::filesystem::path file, FileSystem& files = FileSystem::system());

  // The document as last read or written. Only the vault's own operations change it, so that the
  // entries, the id index and the decrypted cache always agree.
  const Stored& stored() const { return stored_; }

  const std::filesystem::path& file() const { return file_; }

  // Writes the whole document atomically and durably, keeping the file it replaces as
  // vault.json.bak. Throws the write's refusal ("Не удалось сохранить хранилище…") when it cannot,
  // leaving the file as it was and unsaved() as it was; the caller then takes its change back, or
  // keeps it to write later (a sync run). Refuses with kDamaged while the file is damaged.
  void persist();

  // --- The file --------------------------------------------------------------------------------

  static constexpr std::string_view kDamaged = "Файл хранилища повреждён";
  // The file exists but does not read; see the constructor.
  bool damaged() const { return damaged_; }
  // While damaged: vault.json.bak holds a vault that reads.
  bool backupUsable() const { return backupUsable_; }
  // Renames the damaged file to vault.json.damaged-<UTC time at `at` ms> (and its backup beside
  // it, with ".bak" added), leaving no vault; returns the new name.
  std::filesystem::path setAside(std::int64_t at);
  // Sets the damaged file aside as setAside() does and puts a copy of the backup in its place,
  // locked; returns where the damaged file went. "Резервной копии нет" without a usable one.
  std::filesystem::path restoreBackup(std::int64_t at);
  // Live entries that do not open (and so are in no list), counted at unlock and kept up to
  // date as entries change; 0 while locked.
  std::size_t skipped() const { return skipped_; }

  // Wall-clock milliseconds since 1970, truncated toward zero.
  static std::int64_t now();
  static std::int64_t millisFromSeconds(double seconds);

  bool exists() const { return stored_.meta.has_value(); }
  bool locked() const { return cipher_ == nullptr; }
  // Changes whenever what list() shows may have: an item saved, deleted, imported, merged from
  // the account or taken back, the vault locked, unlocked or sealed under a new key. Equal
  // revisions mean equal lists, within this process.
  std::uint64_t itemsRevision() const { return plain_.revision(); }

  // --- Lifecycle ---------------------------------------------------------------------------

  static constexpr std::size_t kMinPasswordLength = 8;  // user-perceived characters
  static constexpr std::int64_t kMinIterations = 100000;
  static constexpr std::int64_t kMaxIterations = 5000000;
  // The fixed text sealed in every header's check blob.
  static constexpr std::string_view kCheckMarker = "tainik01";
  static constexpr std::string_view kMetaId = "_meta";
  static constexpr std::string_view kMetaColl = "vault";

  static bool longEnough(std::string_view password);
  // Throws the length refusal when the password is too short.
  static void requireLongEnough(std::string_view password);
  // Whether `key` opens the header's check blob to the marker. Pure: any thread.
  static bool proves(const Meta& header, const Crypto::Key& key);

  // What unlocking needs from the header. Throws "Хранилища нет" when there is no header or it is
  // unusable (salt not base64, iteration count outside 100000..5000000).
  struct KeyParams {
    Bytes salt;
    std::int64_t iter = 0;
  };
  KeyParams keyParams() const;

  // A fresh header and its key; pure and slow (600000 rounds), so callable from a worker.
  struct NewHeader {
    Meta meta;
    Crypto::Key key;
  };
  static NewHeader makeMeta(std::string_view password);

  void create(std::string_view password);
  // The second half of create, once the header is made (see makeMeta): "Хранилище уже есть"
  // when a vault appeared meanwhile.
  void install(const NewHeader& fresh);
  // Derives on the calling thread; see keyParams() and unlockWithKey() for the split form.
  void unlock(std::string_view password);
  // Proves `candidate` against the header's check blob ("Неверный мастер-пароль" otherwise),
  // keeps it and rebuilds the decrypted cache.
  void unlockWithKey(const Crypto::Key& candidate);
  // The same, and while the items are opened, their list as appendListJson writes it (with
  // `spill`) goes into `out`: whoever shows it gets the first items before the last are open.
  // After an exception, what was spilled is not the vault's list.
  void unlockWithKey(const Crypto::Key& candidate, SecretString& out, const Spill& spill);
  // From this many entries on, the cache is rebuilt by two threads, each opening half of them.
  static constexpr std::size_t kOpenInTwoFrom = 2048;
  // How many entries the unlock that writes the list opens before it writes them.
  static constexpr std::size_t kOpenStep = 256;
  void lock();
  void changePassword(std::string_view oldPassword, std::string_view newPassword);
  // The second half of a password change, once the old key is proven (unlockWithKey) and the new
  // password's length checked: installs `fresh` and re-seals every readable item under it.
  void rekey(const NewHeader& fresh);
  // Wipes the local store: the file then holds the empty document, and every other file the
  // vault left beside it goes too (vault.json.bak, the damaged files set aside with their
  // backups, temporaries of a write cut short), as each holds the items sealed. Returns those it
  // could not remove; the wipe itself stands. Refuses as persist() does, changing nothing.
  std::vector<std::filesystem::path> clearLocal();

  // --- Earlier master passwords --------------------------------------------------------------
  // The vault keeps the headers of its earlier master passwords (Stored::earlier) and hands them
  // on with its header to the account, so every device knows them. When another device changes
  // the master password, the changes made here and not yet sent are sealed under the old key,
  // which this device then drops: they become stale entries, kept and unsent. A record that
  // another device sealed under an old key before it heard of the change does not open either.
  // The user opens all of them by typing the old password once: they are sealed again under the
  // current key, keeping their times, and sent as usual.

  static constexpr std::string_view kNotEarlier = "Это не прежний мастер-пароль";
  // Entries the old passwords may open: while unlocked, every live entry that does not open
  // (when earlier headers are known); while locked, the stale ones.
  std::size_t staleCount() const;
  // Derives a key from `password` for each earlier header and returns the first header it
  // proves, with the key; kNotEarlier when none. Pure and slow: callable from a worker.
  struct EarlierKey {
    Meta header;
    Crypto::Key key;
  };
  static EarlierKey proveEarlier(const std::vector<Meta>& earlier, std::string_view password);
  // Opens the entries that `found` opens and the current key does not, and seals them under the
  // current key as changes to send, with the times they had: a recovered change is as new as
  // when it was made, no newer, so it beats only what it was made after. Returns how many. Needs
  // the vault unlocked; written at once and taken back whole when the file cannot be written.
  std::size_t recoverEarlier(const EarlierKey& found);

  // --- The account's header --------------------------------------------------------------------

  // How the account's header stands to ours: the same, a later one of this vault (its earlier
  // headers hold ours), an earlier one (ours hold it), another change made from a header we
  // both had (two devices changed the password at once), or unrelated (another vault, or one
  // whose password a program that does not hand on earlier headers changed).
  enum class HeaderOrder { kSame, kTheirsNewer, kOursNewer, kSibling, kOther };
  HeaderOrder compareHeader(const AccountHeader& remote) const;
  // Our header as the account's header record: with the earlier headers. Needs a header.
  std::string headerRecord() const;

  // --- Items ---------------------------------------------------------------------------------

  // Live, readable items in store order, each with "id", "coll" and "updated" added.
  std::vector<Item> list() const;
  // The same items appended to `out`, built in its storage (no copy when it is moved on).
  void appendList(json::array& out) const;
  // Shows `visit` each item list() would give, with its entry, in place: for readers of every
  // item (the health check) that would otherwise copy them all first. Loop thread, no changes.
  void forEachItem(const std::function<void(const Entry&, const Item&)>& visit) const;
  // The same items as JSON text appended to `out` (the members of an array, comma-separated),
  // written straight from the cache: the snapshot path, where building JSON values first would
  // cost more than everything else together.
  // With `spill`, `out` is spilled between two items whenever it holds kSpillBytes or more.
  void appendListJson(SecretString& out, const Spill& spill = {}) const;
  static constexpr std::size_t kSpillBytes = 256 * 1024;
  // What changed in that list since items revision `since`, as JSON text appended to `out`:
  // {"put":[{"after":<id of the item before it, or null>,"item":{…}},…],"drop":[ids],"count":N},
  // `put` in list order and `count` the list's length. False, with nothing written, when the
  // vault cannot tell or more than `most` items changed: then only the whole list will do.
  bool appendChangesJson(SecretString& out, std::uint64_t since, std::size_t most) const;
  // The ids of the items changed (saved, deleted, taken back) since items revision `since`, at
  // most `most` of them; nothing when the vault cannot tell or more changed: then only looking
  // at every item will do.
  std::optional<std::vector<std::string>> changedSince(std::uint64_t since,
                                                       std::size_t most) const {
    return plain_.changedSince(since, most);
  }
  // Whether appendChangesJson would write the changes.
  bool changesKnown(std::uint64_t since, std::size_t most) const {
    return plain_.changedSince(since, most).has_value();
  }
  // The live, readable item with this id, as list() would give it without "id", "coll" and
  // "updated"; null when there is none. Valid until the next change of the vault.
  const Item* item(std::string_view id) const;
  // Seals and stores an item; returns its id.
  std::string save(Item item);
  // Leaves a tombstone for sync. Works while locked; an unknown id does nothing. (`delete` is a
  // C++ keyword.)
  void deleteItem(std::string_view id);
  // Deletes several items for good, as deleteItem does, with one write: all or none.
  void deleteItems(const std::vector<std::string>& ids);

  // The trash. Moving an item there is an edit of its sealed dictionary (`trashed`, the time in
  // ms), so it syncs like any other; it stays in list(), and the page, the one-time codes
  // (engine/codes.hpp) and the CSV export leave it out. Both need the vault unlocked ("Хранилище
  // закрыто") and take items of every kind, also those of a kind this version does not know; ids
  // that name no readable item, or one already where it is asked to go, are skipped. Each writes
  // the file once, all or none; returns how many items moved.
  std::size_t trash(const std::vector<std::string>& ids, std::int64_t at);
  // Restoring refuses, restoring nothing, when an id is gone for good (deleted, or never here):
  // an undo that comes after the trash was emptied must not look as if it worked.
  static constexpr std::string_view kGoneForGood =
      "Запись уже удалена навсегда, восстановить её нельзя";
  static constexpr std::string_view kAllGoneForGood =
      "Записи уже удалены навсегда, восстановить их нельзя";
  static constexpr std::string_view kSomeGoneForGood =
      "Часть записей уже удалена навсегда; ничего не восстановлено";
  std::size_t restore(const std::vector<std::string>& ids);
  // Deletes for good (tombstones, as deleteItem) the items trashed more than kTrashKeepMillis
  // before `at` (ms); returns how many. Nothing while locked.
  std::size_t purgeTrash(std::int64_t at);

  // --- Records of this device alone ------------------------------------------------------------
  // Sealed under the vault key like items (AAD id|"local"), in a collection of their own that no
  // list shows, no backup or export carries and no sync sends: what one computer keeps about its
  // own surroundings, such as the browsers allowed to ask it for logins. A password change seals
  // them again like any entry; a password changed on another device drops them with every other
  // unsent record of the old key.

  // The text sealed under `id`; nothing when there is none or it does not open. "Хранилище
  // закрыто" while locked.
  std::optional<SecretString> localRecord(std::string_view id) const;
  // Seals `text` under `id` and writes the file, or takes the change back and throws.
  void putLocalRecord(std::string_view id, std::string_view text);

  // --- Folders --------------------------------------------------------------------------------
  // An item's folder is its `folder` key, a path such as "Работа/Серверы" (vault/item_shape.hpp);
  // a folder exists while an item lies in it or below it. Folders the user made and has put
  // nothing in yet are kept too, in one sealed record of their own (id kFoldersId, collection
  // kFoldersColl): it syncs like an item, outside the collections older versions read, and is in
  // no list of items. Each change below writes the file once, all or none, and needs the vault
  // unlocked ("Хранилище закрыто"); a malformed path is refused before anything changes.

  static constexpr std::string_view kFoldersId = "_folders";
  static constexpr std::string_view kFoldersColl = "folders";
  // The folders the user made, sorted; those holding items may be among them or not.
  std::vector<std::string> madeFolders() const;
  // Keeps an empty folder; nothing when it is kept already.
  void makeFolder(std::string_view path);
  // Keeps each of `paths` that is a path and not kept yet, with one write (a restore).
  void makeFolders(const std::vector<std::string>& paths);
  // Puts the items of `ids` into `folder` ("" is the top); returns how many moved.
  std::size_t moveItems(const std::vector<std::string>& ids, std::string_view folder);
  // Renames a folder and everything below it, items and made folders; returns how many items
  // moved.
  std::size_t renameFolder(std::string_view from, std::string_view to);
  // Puts every item of a folder and below into the trash at `at` (ms) and forgets the folders
  // made there; returns how many items went. A trashed item keeps its folder, so a restore puts
  // it back there.
  std::size_t trashFolder(std::string_view path, std::int64_t at);
  // Turns the "Группа / Название" titles that imports made before there were folders into a
  // folder and a title; returns how many items changed.
  std::size_t foldersFromTitles();

  // --- A login's own one-time code -----------------------------------------------------------
  // A login may keep its code as an otpauth link under `otp`. An import that brought the code in
  // as an item beside the login can fold it in: the login takes the link, the item goes to the
  // trash (so the fold can be taken back), with one write. "Хранилище закрыто" while locked;
  // refused when the ids are not a readable code item and login, or the login has a code.
  void foldCode(const std::string& code, const std::string& login, std::int64_t at);

  // --- Attached files -------------------------------------------------------------------------
  // An item's files are listed in its `files` ([{"id", "name", "size", "type", "added", "key"}]),
  // their contents kept apart (vault/attachments.hpp), so that a save never rewrites them. The
  // records are this side's: a save from the page keeps the stored ones whatever it sent. Each
  // needs the vault unlocked; "Запись не найдена" for an item that is not readable here.

  // Attaches `data` under `name` (its folders dropped); the content is written durably before
  // the vault, and removed again when the vault cannot be written. "Файл больше 20 МБ" beyond
  // the limit. Returns the file's id.
  std::string addFile(const std::string& itemId, std::string_view name,
                      std::span<const std::uint8_t> data, std::int64_t at);
  // Writes a file's content for an item about to be saved and gives its record for the item's
  // `files`; the caller saves the item, or removes the content when it does not.
  json::object writeFileFor(const std::string& itemId, std::string_view name,
                            std::span<const std::uint8_t> data, std::int64_t at);
  // The content; "Вложение не найдено" for an id the item does not list, "Вложение повреждено
  // или отсутствует" for a content that is missing or does not open (that item alone).
  SecretBytes fileContent(const std::string& itemId, const std::string& fileId) const;
  // Takes a file off its item and removes its content.
  void removeFile(const std::string& itemId, const std::string& fileId);
  // The ids of the files an item lists.
  std::vector<std::string> fileIdsOf(std::string_view itemId) const;
  // Where the contents are.
  Attachments& attachments() { return attachments_; }
  // Moves a collection's download position that no entry is kept for (the attached files'
  // pieces, service/file_sync.hpp); written with the next write of the file.
  void keepCursor(std::string_view coll, std::int64_t cursor);

  // --- For the sync algorithm ----------------------------------------------------------------
  // Each call changes entries, cursors and the decrypted cache together, so what the page lists
  // is never older than the entries, whatever happens to the run afterwards. None writes the
  // file: the run calls persist() once at its end, and unsaved() tells whether it must.

  // Rebuilds the decrypted cache from the entries (nothing while locked); entries that do not
  // open are left out silently. With `list`, also writes the list of the items into it as
  // appendListJson would. Should it throw (out of memory, or from `spill`), the vault is locked.
  void decryptAll(SecretString* list = nullptr, const Spill& spill = {});
  // The position of the first entry with this id.
  std::optional<std::size_t> findEntry(std::string_view id) const;

  // The position up to which a collection has been downloaded; 0 when never.
  std::int64_t cursor(std::string_view coll) const;
  // Merges a page of a collection's records and moves its cursor to `cursor`. A dirty entry at
  // least as new as a record keeps its change; anything else takes the record, in place, or at
  // the end when the id is new. A record this vault already holds (same id and seq, or its own
  // unconfirmed push coming back) only confirms what is there. The header record is skipped.
  // Returns how many records were taken in.
  //
  // The version that loses keeps its password, whichever side it is on: when it is neither the
  // winner's nor in its history, it goes first into the winner's history, as a change made here,
  // and mergedCount() grows. While the vault is locked (or the version is stale, sealed under an
  // earlier password) it waits, sealed, in the entry (`lost`) until it can be opened.
  std::int64_t applyRemote(std::string_view coll, const std::vector<RemoteItem>& records,
                           std::int64_t cursor);
  // Passwords kept in other items' histories by merges, since this vault object was made.
  std::uint64_t mergedCount() const { return merged_; }
  // Records from the account that failed the check of their sealed time or deletion
  // (vault/version_check.hpp), since this vault object was made: each was left out, the version
  // held before kept. Checked as they come while unlocked; what came while locked is checked at
  // the next unlock.
  std::uint64_t refusedCount() const { return refused_; }
  static constexpr std::string_view kRefused =
      "Сервер прислал данные, не прошедшие проверку: их не приняли. Если на другом устройстве "
      "стоит старая версия Тайника, обновите её";
  // A vault with no header takes the account's (a new device): nothing to drop.
  void takeHeader(const AccountHeader& remote);
  void takeHeader(const Meta& remote) { takeHeader(AccountHeader{remote, {}}); }
  // The account's header replaced ours (the password changed elsewhere): keep only what was not
  // sent yet, forget every position so that everything comes again, and lock.
  void adoptHeader(const AccountHeader& remote);
  void adoptHeader(const Meta& remote) { adoptHeader(AccountHeader{remote, {}}); }
  // The service's answer to a push of `sent` (copies of the entries as they were sent): each
  // confirmed entry takes its sequence number, and is clean unless it changed meanwhile. With
  // `cursor`, the service vouched that nothing but these records lies between our position and
  // it, so the records need not be downloaded again.
  void confirmPushed(std::string_view coll, const std::vector<Entry>& sent,
                     const std::vector<Pushed>& results, std::optional<std::int64_t> cursor);
  // The document holds changes that have not reached the file yet.
  bool unsaved() const { return unsaved_; }

  // --- CSV -----------------------------------------------------------------------------------

  // Imports logins, notes and the logins' one-time codes; reports what came in, what was
  // skipped and why, and how many rows the vault already held (trashed items aside). All rows or
  // none: the file is written once at the end, and when a row or the write fails nothing of the
  // import stays.
  CsvImport importCSV(std::string_view text);
  SecretString exportCSV() const;
  // Imports a KeePass database read by readKdbx (vault/kdbx.hpp): every entry a login or a note
  // with its folder, fields, code, files, history and times; the recycle bin's to the trash. The
  // report numbers entries in the file's order from 1. All or nothing, one write of the vault.
  CsvImport importKdbx(const KdbxFile& file);
  // Imports a Bitwarden JSON export as readBitwarden gives it (vault/bitwarden.hpp): logins with
  // their addresses, code, fields and earlier passwords; notes; cards, identities and SSH keys as
  // notes with fields, each reported. Items numbered from 1 in the file's order.
  CsvImport importBitwarden(const json::object& file);

  // --- Encrypted backup (vault/backup.hpp seals and opens the file) --------------------------

  // Every readable item of every kind, trashed ones too, each with its "id".
  json::array backupItems() const;
  // The same in two halves, so that a large vault's backup holds up the loop for no more than a
  // copy of its sealed entries: backupSource() reads what is needed on the loop ("Хранилище
  // закрыто" while locked), openBackup() opens and writes the items on any thread.
  struct Sealed {
    std::vector<Entry> entries;                // the readable items' entries, as in the file
    std::unique_ptr<Crypto::Cipher> cipher;    // their key, for the one thread that opens them
    std::shared_ptr<const Attachments> files;  // where their attached files' contents are read
  };
  Sealed backupSource() const;
  static json::array openBackup(const Sealed& sealed);
  // backupSource() in steps: the entries from position `from` on, at most `most` of them looked
  // at, appended to `into.entries`; returns the position to go on from (stored().entries.size()
  // once all are). The steps make one source while itemsRevision() stays the same; the cipher
  // then comes from backupCipher().
  std::size_t copyBackupSource(Sealed& into, std::size_t from, std::size_t most) const;
  std::unique_ptr<Crypto::Cipher> backupCipher() const;
  struct Restored {
    std::int64_t added = 0;    // items brought in, under their own id where it was free
    std::int64_t copies = 0;   // of those, items whose id held something else: added beside it
    std::int64_t same = 0;     // items the vault held unchanged (see restoreItems)
    std::int64_t unknown = 0;  // items of a kind this version does not know
    json::object toJson() const;
  };
  // Adds a backup's items without replacing anything the vault holds: an item already here
  // unchanged is left alone, one whose id is taken by something else comes in under a new id.
  // Unchanged means whatever a restore stamps on an item it adds (`created`), and under its own
  // id or, when that cannot be its id here, under any: restoring a backup twice adds nothing the
  // second time. All or nothing, written once.
  Restored restoreItems(std::vector<Item> items);

 private:
  friend struct VaultTestAccess;

  // What changes made in memory replaced, so they can be taken back when the file cannot be
  // written.
  struct Undo {
    std::size_t entries = 0;  // how many entries there were: later ones were appended
    std::vector<std::pair<std::size_t, Entry>> replaced;  // positions and former entries
    std::vector<std::pair<std::string, std::optional<Item>>> cached;  // former cache items
  };
  Undo undoFromHere() const { return Undo{stored_.entries.size(), {}, {}}; }
  void takeBack(Undo& undo);
  // Persists, or takes `undo` back and rethrows.
  void persistOrTakeBack(Undo& undo);

  // Which kinds a save takes: those of this version, or also one it does not know when the item
  // edits a live entry that holds it (made by a newer version; moved to the trash and back).
  enum class Kinds { known, anyHeld };
  // save() without the write, for callers that save many items and write once.
  std::string saveUnwritten(Item item, Undo& undo, Kinds kinds = Kinds::known);
  // deleteItem() without the write; false for an unknown id.
  bool deleteUnwritten(std::string_view id, Undo& undo);
  // Saves a copy of each readable item of `ids` that `change` alters (returns true for), with
  // one write; returns how many.
  template <typename Change>
  std::size_t editEach(const std::vector<std::string>& ids, Change change);
  // editEach without the write, into `undo`.
  template <typename Change>
  std::size_t editUnwritten(const std::vector<std::string>& ids, Undo& undo, Change change);
  const Item& itemForFiles(std::string_view itemId) const;
  // Puts the stored item's file records into an item the page saves (see addFile).
  void keepFiles(Item& item) const;
  // For a backup: each file record of `items` gets its content's sealed blob as `data`.
  static void attachContents(json::array& items, const Attachments& contents);
  // For a restore: writes the contents an item's records carry (`data`) and drops them from the
  // records; re-sealed under fresh file ids when the item comes in under another id than it had.
  // Returns the file ids written, which are removed again should the restore fail.
  std::vector<std::string> takeContents(Item& item, std::string_view fromId, std::string_view toId);
  // Seals `paths` as the made folders' record.
  void putMadeFolders(const std::vector<std::string>& paths, Undo& undo);
  // The readable items in `path` or below it (never those without a folder).
  std::vector<std::string> idsInFolder(std::string_view path) const;
  // Whether an entry is the made folders' record rather than an item.
  static bool notAnItem(const Entry& entry) { return entry.coll == kFoldersColl; }

  void load();
  void write(const Stored& doc, bool keepBackup = true);

  // A change's time: now, but always later than the version it replaces, so that an edit made
  // on a computer whose clock runs behind still wins over what it was made from.
  static std::int64_t stampAfter(std::int64_t previous);
  // The entry list changed in a way that moved positions: index it again.
  void reindex();
  void appendEntry(Entry entry);
  // Opens one entry into the cache, or takes it out of the cache when it does not open, and
  // keeps skipped() up to date; `wasLive`: the entry it replaced was not deleted. An entry that
  // opens under the current key is not stale, whatever it was marked.
  void cacheEntry(Entry& entry, bool wasLive);
  // Puts the passwords of the versions waiting in the entry's `lost` into its history, once the
  // entry opens (see applyRemote).
  void settleLost(std::size_t index);
  // Seals an entry that opens only under the key this vault replaced (a record another device
  // sent before it heard of the change) again under the current key, keeping its time.
  void resealReplaced(std::size_t index);
  void settleAllLost();
  // Whether `record` may replace `held` (null: a new id) by its sealed time
  // (vault/version_check.hpp); needs the key, and takes an earlier one when the user typed it.
  Verdict recordVerdict(const Entry* held, const RemoteItem& record, std::string_view coll,
                        Crypto::Cipher* earlier = nullptr) const;
  // Checks what was taken in unchecked (Entry::before): merged while the vault was locked, or
  // sealed under an earlier password, now that the key (and `earlier`) can tell.
  void checkHeldBack(Crypto::Cipher* earlier = nullptr);
  // Adds headers to Stored::earlier (each salt once, the current header never), at most
  // kEarlierKept, the oldest going first.
  void rememberEarlier(const std::vector<Meta>& headers);

  std::filesystem::path file_;
  FileSystem& files_;
  bool damaged_ = false;
  bool backupUsable_ = false;
  std::size_t skipped_ = 0;
  std::uint64_t merged_ = 0;
  std::uint64_t refused_ = 0;
  Stored stored_;
  // Entry id to position; with duplicate ids in a file, the first one, as every lookup wants.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> index_;
  bool unsaved_ = false;
  // Proves `candidate` against the header and keeps it.
  void takeKey(const Crypto::Key& candidate);
  // decryptAll's work; it may leave part of the cache on an exception.
  void openAll(SecretString* list, const Spill& spill);
  // Drops the decrypted cache and the memory it used, which is wiped on release; items put in
  // from now on go into a fresh arena whose first block holds `firstBlock` bytes.
  void dropCache(std::size_t firstBlock = 0);
  // One more arena for items, kept until the cache is dropped.
  json::storage_ptr newArena(std::size_t firstBlock);

  // The vault key, set up for sealing and opening; present exactly while unlocked.
  std::unique_ptr<Crypto::Cipher> cipher_;
  // After a password change here, the key it replaced, until the vault locks: records that
  // other devices sealed under it meanwhile are sealed again as they arrive, with no need to
  // ask for the old password.
  std::unique_ptr<Crypto::Cipher> replaced_;
  // The decrypted items live in arenas that are wiped and released as a whole when the vault
  // locks or unlocks again: thousands of small JSON values then cost one allocation per chunk
  // instead of several per item. Replaced items stay in their arena until then. Items opened
  // or changed on the loop go into arena_, the first; a large vault's second half is opened on
  // another thread into an arena of its own (decryptAll).
  // Held without shared ownership on purpose: Boost.JSON then skips destroying each value one by
  // one when the cache is dropped.
  std::vector<std::unique_ptr<json::monotonic_resource>> arenaResources_;
  json::storage_ptr arena_;
  ItemCache plain_;
  Attachments attachments_{file_.parent_path() / "files", files_};
};

}  // namespace tainik
