#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/loop.hpp"
#include "browser/browser_server.hpp"
#include "engine/health.hpp"
#include "engine/hub_config.hpp"
#include "icons/cache/favicons.hpp"
#include "platform/app_paths.hpp"
#include "platform/clipboard.hpp"
#include "platform/local_server.hpp"
#include "platform/qr_reader.hpp"
#include "platform/secret_store.hpp"
#include "platform/session_signals.hpp"
#include "platform/settings_store.hpp"
#include "service/hub_client.hpp"
#include "vault/vault.hpp"

namespace tainik {

// The desktop services the engine uses; owned by the program, outliving the engine.
struct EngineServices {
  Loop& loop;
  SecretStore& secrets;
  Clipboard& clipboard;
  const QrReader& qr;
  SessionSignals& signals;
  // Opens the settings store of a suite ("vault.test" in test mode, else the app's name).
  std::function<std::unique_ptr<SettingsStore>(const std::string& suite)> openSettings;
  // Where the browsers' hosts connect while the setting `browser` is on; none, no browsers.
  LocalServer* browserSocket = nullptr;
};

// What the engine learns from its surroundings at start-up.
struct EngineSetup {
  std::map<std::string, std::string> environment;  // VAULT_SUPPORT, VAULT_HUB_URL
  AppPaths paths;
  std::string computerName;  // sent with sign-ins; "Linux" when empty
  // Reads web sites for their icons; empty means over the network. Tests put a fake here.
  icons::Fetch iconFetch{};
  // Where the vault file is read and written; the real file system when null. Tests put a
  // failing one here.
  FileSystem* files = nullptr;

  std::optional<std::string> variable(const std::string& name) const;
  // The data folder: $VAULT_SUPPORT (made absolute; set but empty is the working directory),
  // else <data home>/<app name>.
  std::filesystem::path dataFolder() const;
};

// The application controller: owns the vault, the settings, the timers and the clipboard
// clearing, and describes itself to the page as one snapshot. Lives on the loop: every member
// runs on the loop thread, and slow pure work (key derivation, QR decoding) goes to workers and
// comes back to the loop. Refusals are VaultError, passed to callbacks as exception_ptr.
class Engine {
 public:
  // Called with nothing on success, or the error the operation refused with.
  using Done = std::function<void(std::exception_ptr)>;

  Engine(EngineServices services, const EngineSetup& setup);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Set by the shell: sends a "state" event. Called only by update(), after coalescing.
  std::function<void()> changed = [] {};
  // Set by a shell whose way to the page is slow for large texts: called when update() starts
  // a coalescing window, 0.05 s before `changed`, so the items can be on their way meanwhile.
  std::function<void()> changing = [] {};
  // Opens the vault at an unlock, writing its list of items (Vault::appendListJson) into the
  // text and spill it is given as the items open.
  using Opener = std::function<void(SecretString& out, const Spill& spill)>;
  // Set by the same shell, to send the items ahead while the vault opens rather than after: at
  // an unlock it is called with the opener, and must call it once (its exception is the
  // unlock's). `changing` follows as for any other change.
  std::function<void(const Opener& open)> opening;
  // Set by the desktop shell: brings the window forward, as a browser's question waits there.
  std::function<void()> present = [] {};

  Vault vault;

  // Schedules one call of `changed` 0.05 s from now; further calls until then join it.
  void update();
  // The same, but `changed` comes as soon as the loop gets to it: for a change the user sits
  // waiting for, where the window would only add its 0.05 s. An open window ends at once.
  void updateAtOnce();
  // What appendSnapshot writes.
  enum class SnapshotPart {
    whole,
    head,   // the snapshot with no items ("items":[]), for a page that has them already
    items,  // the items' array alone, "[]" while locked
  };
  // The ten-member state the page renders, built afresh as JSON text and appended to `out`: a
  // shell that sends every snapshot through one buffer it keeps writes a large vault's items
  // straight into it, with no copy and no fresh memory each time. It lists every item in the
  // clear, hence a SecretString. With `spill`, the text is handed on in pieces as it is written
  // (Vault::appendListJson).
  void appendSnapshot(SecretString& out, SnapshotPart part = SnapshotPart::whole,
                      const Spill& spill = {}) const;
  // The same as a JSON object (in wiped storage), for callers that look inside it.
  json::object snapshot() const;
  // Changes one setting by the rules of its key; unknown keys change nothing.
  void set(const std::string& key, const json::value& value);

  // Whether a tray host shows the app's icon, as the shell last saw it. The default of the
  // setting `close` follows it; the snapshot reports both (`tray`, `settings.close`).
  void setTrayHost(bool present);
  bool trayHost() const { return trayHost_; }
  // The `close` setting in effect (see window_close.hpp).
  std::string closeSetting() const;

  // Starts the 15-second tick, the lock signals and the service as the last source of site
  // icons. Once, after `changed` is set.
  void start();

  // Vault operations. Key derivation runs on a worker; every change of the vault on the loop.
  void create(SecretString password, Done done);
  void unlock(SecretString password, Done done);
  void changePassword(SecretString oldPassword, SecretString newPassword, Done done);
  // Opens the changes sealed under an earlier master password (Vault::recoverEarlier); answers
  // how many were opened.
  using Counted = std::function<void(Outcome<std::size_t>)>;
  void recoverEarlier(SecretString password, Counted done);
  void lock();
  // The page's unsaved edit of an item, handed over while the user types: every lock saves it
  // first (the timer, sleep, the screen lock, the tray, a hidden window), since a lock on the
  // native side gives the page no chance to. Nothing clears it. Ignored while locked, where it
  // could not be saved. Either call also ends the notice of `lockSaved`: the page has read it.
  void keepDraft(std::optional<Item> draft);
  // What the last lock did with a draft, reported in the snapshot (`lockSaved`) until the page
  // hands over or clears a draft: the id it was saved under, or why it could not be saved.
  struct LockSaved {
    std::optional<std::string> id;
    std::string error;
  };
  const std::optional<LockSaved>& lockSaved() const { return lockSaved_; }
  // Whether `password` is the master password, derived on a worker; for the page to ask before
  // it shows every password in the clear (the CSV export). "Хранилище закрыто" while locked.
  void checkPassword(SecretString password, std::function<void(Outcome<bool>)> done);
  std::string save(Item item);
  void deleteItem(const std::string& id);
  // The trash (Vault::trash, Vault::restore) and deleting many for good; each a change the user
  // made: touch, update, scheduleSync. The tick empties what lay there for over 30 days.
  std::size_t trash(const std::vector<std::string>& ids);
  std::size_t restore(const std::vector<std::string>& ids);
  void deleteItems(const std::vector<std::string>& ids);
  // Folders (Vault::makeFolder and the others): changes the user made, each a touch, an
  // update and a scheduled sync; they answer how many items they changed.
  void makeFolder(std::string_view path);
  std::size_t moveItems(const std::vector<std::string>& ids, std::string_view folder);
  std::size_t renameFolder(std::string_view from, std::string_view to);
  std::size_t trashFolder(std::string_view path);
  std::size_t foldersFromTitles();
  // Makes a one-time-code item the login's own code and puts the item in the trash
  // (Vault::foldCode).
  void foldCode(const std::string& code, const std::string& login);
  // Attached files (Vault::addFile, fileContent, removeFile); adding and removing are edits.
  std::string addFile(const std::string& item, std::string_view name,
                      std::span<const std::uint8_t> data);
  void removeFile(const std::string& item, const std::string& file);
  CsvImport importCSV(std::string_view text);
  // The encrypted backup (vault/backup.hpp): the file's text sealed under `password`, and the
  // restore of one, which adds its items (Vault::restoreItems). Key derivation on a worker.
  void makeBackup(SecretString password, std::function<void(Outcome<std::string>)> done);
  void restoreFromBackup(std::string text, SecretString password,
                         std::function<void(Outcome<Vault::Restored>)> done);
  // One import for any file a user moves in with, recognised by its content: a KeePass database
  // (read with `password` and/or `keyFile` on a worker), a Bitwarden JSON export (an encrypted
  // one opened with `password` on a worker), a Tainik backup, CSV. Answers the
  // import's report (CsvImport::toJson, or Vault::Restored's for a backup) with its "format".
  void importFile(SecretBytes data, std::optional<SecretString> password,
                  std::optional<SecretBytes> keyFile,
                  std::function<void(Outcome<json::object>)> done);
  void wipe();
  void touch();
  // What the user can do with a damaged vault file (Vault::setAside, Vault::restoreBackup):
  // each returns the damaged file's new path.
  std::string setAside();
  std::string restoreBackup();

  // Clipboard and QR. What a copy put on the clipboard goes with every lock too, if nothing has
  // replaced it since: a password left there would outlast the vault it came from.
  void copy(std::string_view text, bool sensitive);
  void qr(std::filesystem::path image, std::function<void(std::optional<std::string>)> done);

  // Sync and accounts.
  void sync();
  void signIn(std::string login, SecretString password, std::optional<std::string> invite,
              std::optional<std::string> code, Done done);
  void signOut();

  // The site icon of a domain as a data: URL, or nothing; answered on the loop, possibly at once.
  void favicon(const std::string& domain, std::function<void(std::optional<std::string>)> done);

  // The password health check over the unlocked vault's logins (engine_health.cpp): the
  // report's JSON (Health::toJson), made on a worker and answered on the loop; "Хранилище
  // закрыто" while locked.
  void checkHealth(std::function<void(Outcome<std::string>)> done);

  // The browsers (browser/browser_server.hpp): the user's answer to a request in the snapshot's
  // `browser.requests`, and forgetting an allowed browser. Each is the user's own doing, so it
  // counts as activity. "Запрос уже закрыт" for a request that is no longer there.
  void answerBrowser(std::string_view request, bool allow, std::string_view name, bool remember);
  void forgetBrowser(std::string_view client);
  // Where the browsers' hosts find the app.
  const std::filesystem::path& browserSocketPath() const { return browserSocket_; }

  // Read-only views for the shell and tests.
  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  const std::filesystem::path& iconFolder() const { return iconFolder_; }
  const std::string& service() const { return service_; }
  double lastActivity() const { return lastActivity_; }
  SettingsStore& settings() { return *defaults_; }

 private:
  // The snapshot's JSON text up to its last member's value: `"items":` and the closing brace
  // follow.
  std::string headText() const;

  // The keyring entry of the sign-in token is (service_, kTokenAccount).
  static constexpr const char* kTokenAccount = "token";

  void tick();
  // Saves the draft, if any, then locks the vault (no update()).
  void lockVault();
  // Forgets the draft of a vault that locked without the engine (a sync found the master
  // password changed elsewhere); the snapshot says why it was not saved.
  void dropDraft(std::string why);
  // The tick's part: deletes for good what lay in the trash too long.
  void purgeTrash();
  void scheduleSync();
  // Runs a sync that starts after this call, and then `then` with its failure (or null); a
  // run already under way is left to end first. Fails at once while signed out.
  void syncThen(std::function<void(std::exception_ptr)> then);
  void finishWaiters(std::exception_ptr failure);
  // After a run of the items' sync: the attached files' (service/file_sync.hpp).
  void syncAttachments();
  bool filesSyncing_ = false;
  // Sign-in's last step: keeps the token, the e-mail and the client, then syncs.
  void keepSignIn(std::shared_ptr<HubClient> client, const SignIn& answer);
  void lockBecause(SessionEvent event);
  // Serves the browsers when the setting `browser` is on, and stops when it is off.
  void serveBrowsers();
  // Lets the icon lookups ask the account service while signed in.
  void askHubForIcons();
  // makeBackup's steps on the loop (engine_backup.cpp).
  struct BackupCopy;
  void copyForBackup(const std::shared_ptr<BackupCopy>& copy);
  void finishBackup(const std::shared_ptr<BackupCopy>& copy);
  // Runs `then` on the loop if the engine still exists.
  std::function<void()> whileAlive(std::function<void()> then);

  Loop& loop_;
  EngineServices services_;
  std::filesystem::path dataFolder_;
  std::filesystem::path iconFolder_;
  icons::Favicons favicons_;
  std::string service_;
  std::unique_ptr<SettingsStore> defaults_;
  std::optional<HubConfig> hubConfig_;
  // The signed-in account's client; present exactly while signed in.
  std::shared_ptr<HubClient> hub_;
  std::string deviceName_;
  // A run found the password changed elsewhere and locked the vault; its message stays until
  // the vault is unlocked again.
  bool relockPending_ = false;
  // A merge kept a replaced password in the winning item's history; said until the user's next
  // change or the vault locks.
  bool mergeNotice_ = false;
  // The account sent records that failed their check (Vault::refusedCount): said on the page
  // until the vault locks, as the records themselves come only once.
  bool refusedNotice_ = false;
  std::vector<std::function<void(std::exception_ptr)>> afterSync_;
  // False while signed in with a token the keyring did not take (no Secret Service provider):
  // the sign-in then ends with this process, and the page says so.
  bool remembered_ = true;

  bool trayHost_ = false;

  // The page's unsaved edit, in wiping storage; present only while unlocked.
  std::optional<Item> draft_;
  std::optional<LockSaved> lockSaved_;
  std::uint64_t lastCopy_ = 0;  // the clipboard token of the latest copy; 0 once cleared

  double lastActivity_;
  std::optional<Loop::TimerId> timer_;
  bool syncing_ = false;
  std::string syncState_ = "off";
  std::string syncError_;
  double lastSync_ = 0;
  std::optional<Loop::TimerId> pendingSync_;
  // The open coalescing window: its timer, or nothing when its end was posted to run at once.
  bool queued_ = false;
  std::optional<Loop::TimerId> window_;
  // Strength estimates of the logins the last health check saw, by id, with the `updated` of the
  // version estimated: a version of an item is estimated once, so checking again after an edit
  // costs little. Scores only.
  std::unordered_map<std::string, std::pair<std::int64_t, Strength::Estimate>> healthEstimates_;

  std::filesystem::path browserSocket_;
  std::unique_ptr<BrowserServer> browser_;
  // Why the socket could not be opened, shown with the setting until it opens.
  std::string browserError_;

  // Timers and worker results hold this weakly, so they do nothing once the engine is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tainik
