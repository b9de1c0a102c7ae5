/*
 * Ties the vault, the settings and the desktop services together on one loop and reports their
 * state to the page. Changes go through update() or updateAtOnce(), which gather them into one
 * `changed` call; the state itself is built afresh as JSON text, a small head followed by the
 * items. After start(), a repeating tick empties old trash and then either locks an idle vault or
 * syncs. Callbacks given to the loop, the keyring and the session signals hold alive_ weakly, so
 * they do nothing once the engine is gone.
 */
#include "engine/engine.hpp"

#include "base/wiping_resource.hpp"
#include "engine/window_close.hpp"
#include "icons/web_fetch.hpp"

namespace tainik {
namespace {

constexpr double kCoalesce = 0.05;
constexpr const char* kTestSuite = "vault.test";
constexpr const char* kTestService = "Vault.test";
constexpr const char* kMergedNotice =
    "Изменения с другого устройства объединены: прежний пароль в истории";

// `close` is left out because its default is not fixed: closeSetting() works it out from the tray
// host.
json::object registeredDefaults() {
  json::object d;
  d["icons"] = true;
  d["autolock"] = 5;
  d["clear"] = 30;
  d["accent"] = "#4f6bed";
  d["theme"] = "system";
  d["browser"] = false;
  return d;
}

}  // namespace

// A variable set to nothing comes back as an empty string, not as nullopt; dataFolder() and the
// test mode depend on the difference.
std::optional<std::string> EngineSetup::variable(const std::string& name) const {
  if (auto it = environment.find(name); it != environment.end()) return it->second;
  return std::nullopt;
}

std::filesystem::path EngineSetup::dataFolder() const {
  if (auto support = variable("VAULT_SUPPORT")) {
    // Set but empty is the working directory, as any relative path is relative to it;
    // std::filesystem::absolute would throw on it.
    return support->empty() ? std::filesystem::current_path() : std::filesystem::absolute(*support);
  }
  return paths.dataHome / paths.appName;
}

// Members are built in the order they are declared. `vault` comes first, so it must take the
// folder from `setup`, as dataFolder_ does not exist yet; favicons_ needs loop_ and iconFolder_
// before it.
Engine::Engine(EngineServices services, const EngineSetup& setup)
    : vault(setup.dataFolder() / "vault.json",
            setup.files != nullptr ? *setup.files : FileSystem::system()),
      loop_(services.loop),
      services_(std::move(services)),
      dataFolder_(setup.dataFolder()),
      iconFolder_(dataFolder_ / "favicons"),
      favicons_(loop_, iconFolder_,
                setup.iconFetch ? setup.iconFetch : icons::Fetch(icons::WebFetcher{})),
      lastActivity_(loop_.now()) {
  // The variable's presence is enough, even when empty. Test runs then use a settings suite and a
  // keyring service apart from the app's own.
  const bool testMode = setup.variable("VAULT_SUPPORT").has_value();
  service_ = testMode ? kTestService : setup.paths.appName;
  defaults_ = services_.openSettings(testMode ? kTestSuite : setup.paths.appName);
  defaults_->registerDefaults(registeredDefaults());
  hubConfig_ =
      resolveHubConfig(setup.variable("VAULT_HUB_URL"), setup.paths.resources / "hub.json");

  deviceName_ = setup.computerName.empty() ? "Linux" : setup.computerName;

  browserSocket_ = tainik::browserSocketPath(setup.variable("XDG_RUNTIME_DIR"));
  if (services_.browserSocket != nullptr) {
    browser_ = std::make_unique<BrowserServer>(
        loop_, vault, *services_.browserSocket,
        // A save the browser asks for is no activity in the app: the user confirmed nothing here.
        BrowserServer::Hooks{[this](Item item) {
                               std::string id = vault.save(std::move(item));
                               update();
                               scheduleSync();
                               return id;
                             },
                             // A browser waits for the page to show its question: at once.
                             [this] { lock(); }, [this] { updateAtOnce(); },
                             [this] { present(); }});
  }

  // The keyring answers later; until then the engine is signed out, as it stays when no token
  // or no service configuration is found (a token without a configuration is kept).
  services_.secrets.lookup(
      service_, kTokenAccount, [this, alive = std::weak_ptr<char>(alive_)](auto token) {
        // `alive` is tested first because the other conditions read members. A client already in
        // hub_ by the time the keyring answers is kept.
        if (alive.expired() || !token || !hubConfig_ || hub_) return;
        hub_ = std::make_shared<HubClient>(hubConfig_->url, hubConfig_->fingerprint, *token);
        syncState_ = "idle";
        update();
      });
}

Engine::~Engine() {
  // The server's hooks hold a bare `this`, so it goes first, while the vault and the other members
  // they use still exist.
  browser_.reset();
  if (timer_) loop_.cancel(*timer_);
  if (window_) loop_.cancel(*window_);
  if (pendingSync_) loop_.cancel(*pendingSync_);
}

std::function<void()> Engine::whileAlive(std::function<void()> then) {
  // The pointer must be weak: a shared one would itself keep alive_ from expiring, and `then`
  // would run on a destroyed engine.
  return [alive = std::weak_ptr<char>(alive_), then = std::move(then)] {
    if (!alive.expired()) then();
  };
}

void Engine::update() {
  // Every change of the vault's state comes through here, so this is where the browsers hear
  // that it locked or unlocked.
  if (browser_) browser_->noticeLockState();
  // The window runs from the first call and is not extended: updates at 0, 0.02 and 0.04 s give
  // one `changed` at 0.05 s.
  if (queued_) return;
  queued_ = true;
  window_ = loop_.postAfter(kCoalesce, whileAlive([this] {
                              // Cleared before changed() runs, so an update() made from inside it
                              // opens a new window and is not lost.
                              queued_ = false;
                              window_.reset();
                              changed();
                            }));
  changing();
}

void Engine::updateAtOnce() {
  if (browser_) browser_->noticeLockState();
  if (queued_ && !window_) return;  // already due at once
  // Read before queued_ is set below: if an ordinary window was open, update() has already called
  // `changing` for it.
  const bool opening = !queued_;
  // Left running, the old timer would call `changed` a second time after the posted one.
  if (window_) loop_.cancel(*window_);
  window_.reset();
  queued_ = true;
  loop_.post(whileAlive([this] {
    queued_ = false;
    changed();
  }));
  if (opening) changing();
}

std::string Engine::headText() const {
  json::object head;
  head["platform"] = "linux";
  head["hasVault"] = vault.exists();
  head["locked"] = vault.locked();
  if (auto email = defaults_->string("email")) {
    head["email"] = *email;
  } else {
    head["email"] = nullptr;
  }
  head["signedIn"] = hub_ != nullptr;
  head["hubReady"] = hubConfig_.has_value();
  head["googleReady"] = false;
  json::object& sync = head["sync"].emplace_object();
  sync["state"] = syncState_;
  // A sync error takes precedence; the refusal text appears only when there is none, and with
  // neither the string is empty.
  sync["error"] =
      !syncError_.empty() || !refusedNotice_ ? std::string_view(syncError_) : Vault::kRefused;
  sync["notice"] = mergeNotice_ ? kMergedNotice : "";
  // Seconds inside the engine, milliseconds for the page: 2.5 goes out as 2500.
  sync["last"] = lastSync_ * 1000.0;
  json::object& settings = head["settings"].emplace_object();
  settings["autolock"] = defaults_->integer("autolock");
  settings["clear"] = defaults_->integer("clear");
  settings["accent"] = defaults_->string("accent").value_or("#4f6bed");
  settings["theme"] = defaults_->string("theme").value_or("system");
  settings["icons"] = defaults_->boolean("icons");
  settings["close"] = closeSetting();
  settings["browser"] = defaults_->boolean("browser");
  if (vault.damaged()) {
    json::object& damaged = head["damaged"].emplace_object();
    damaged["path"] = vault.file().string();
    damaged["message"] = Vault::kDamaged;
    damaged["backup"] = vault.backupUsable();
  } else {
    head["damaged"] = nullptr;
  }
  head["skipped"] = vault.skipped();
  // Changes sealed under an earlier master password; the page asks for it only while unlocked.
  head["stale"] = vault.stored().earlier.empty() ? 0 : vault.staleCount();
  head["remembered"] = remembered_;
  head["tray"] = trayHost_;
  if (lockSaved_) {
    json::object& saved = head["lockSaved"].emplace_object();
    if (lockSaved_->id) {
      saved["id"] = *lockSaved_->id;
    } else {
      saved["id"] = nullptr;
      saved["error"] = lockSaved_->error;
    }
  } else {
    head["lockSaved"] = nullptr;
  }
  if (browser_) {
    json::object browser = browser_->snapshot();
    browser["error"] = browserError_;
    head["browser"] = std::move(browser);
  } else {
    head["browser"] = json::object{
        {"enabled", false}, {"requests", json::array()}, {"clients", json::array()}, {"error", ""}};
  }
  // The folders the user made, empty ones among them; those of the items are in the items.
  json::array& folders = head["folders"].emplace_array();
  if (!vault.locked()) {
    for (std::string& path : vault.madeFolders()) folders.emplace_back(std::move(path));
  }
  // The items, thousands of them, are written straight after this; the rest is small.
  std::string text = json::serialize(head);
  // {"tray":true} would become {"tray":true,"items": and so needs an array and a brace after it.
  // The comma is right because the head always has members.
  text.pop_back();  // the closing brace
  text += ",\"items\":";
  return text;
}

// The brackets are written for every part, so each result is complete JSON: an object with an
// empty "items" for the head or a locked vault, a bare array for the items alone.
void Engine::appendSnapshot(SecretString& out, SnapshotPart part, const Spill& spill) const {
  if (part != SnapshotPart::items) out += headText();
  out += '[';
  if (part != SnapshotPart::head && !vault.locked()) vault.appendListJson(out, spill);
  out += ']';
  if (part != SnapshotPart::items) out += '}';
}

json::object Engine::snapshot() const {
  SecretString text;
  // No spill is passed, so the whole text stays in `text` for the parser.
  appendSnapshot(text);
  return std::move(parseSecretJson(text)->as_object());
}

void Engine::set(const std::string& key, const json::value& value) {
  if (key == "autolock" || key == "clear") {
    defaults_->set(key, json::value(toInteger(value).value_or(5)));
  } else if (key == "accent" || key == "theme") {
    if (value.is_string()) {
      defaults_->set(key, value);
    } else {
      defaults_->set(key, std::nullopt);
    }
  } else if (key == "icons") {
    defaults_->set(key, json::value(toBoolean(value).value_or(true)));
  } else if (key == "browser") {
    defaults_->set(key, json::value(toBoolean(value).value_or(false)));
    // Takes effect at once. It reads the stored setting, so it must come after the line above.
    serveBrowsers();
  } else if (key == "close") {
    // Anything but one of its words goes back to the default, which follows the tray host.
    defaults_->set(key, isCloseChoice(value) ? std::optional<json::value>(value) : std::nullopt);
  } else {
    return;
  }
  update();
}

void Engine::setTrayHost(bool present) {
  if (trayHost_ == present) return;
  trayHost_ = present;
  update();
}

std::string Engine::closeSetting() const {
  return tainik::closeSetting(defaults_->value("close"), trayHost_);
}

void Engine::start() {
  askHubForIcons();
  serveBrowsers();
  timer_ = loop_.repeat(15.0, whileAlive([this] { tick(); }));
  // The watcher receives an event, which whileAlive() cannot pass on, so the same check is written
  // out here.
  services_.signals.watch([this, alive = std::weak_ptr<char>(alive_)](SessionEvent event) {
    if (!alive.expired()) lockBecause(event);
  });
}

void Engine::lockBecause(SessionEvent) { lock(); }

void Engine::serveBrowsers() {
  if (!browser_) return;
  // Cleared on every attempt, so an old failure does not linger once the socket opens or the
  // setting is turned off.
  browserError_.clear();
  if (!defaults_->boolean("browser")) {
    browser_->disable();
    return;
  }
  try {
    browser_->enable(browserSocket_);
  } catch (const VaultError& e) {
    // Kept for the snapshot instead of thrown, so start() and set() carry on and the setting stays
    // on with the reason beside it.
    browserError_ = e.message();
  }
}

void Engine::answerBrowser(std::string_view request, bool allow, std::string_view name,
                           bool remember) {
  if (!browser_) throw VaultError("Запрос уже закрыт");
  browser_->answer(request, allow, name, remember);
  // Reached only if answer() did not throw, so a refused answer does not count as activity.
  touch();
  update();
}

void Engine::forgetBrowser(std::string_view client) {
  if (!browser_) return;
  browser_->forget(client);
  touch();
  update();
}

void Engine::tick() {
  if (vault.locked()) return;
  purgeTrash();
  const std::int64_t minutes = defaults_->integer("autolock");
  const double now = loop_.now();
  // Zero or less turns the timer off. With 5 minutes, the vault locks at the first tick after more
  // than 300 s idle, so up to about 15 s late.
  if (minutes >= 1 && now - lastActivity_ > static_cast<double>(minutes) * 60.0) {
    lockVault();
  } else if (hub_ && now - lastSync_ > 60.0) {
    sync();
  }
  // Also needed after lockVault(), which does not announce the lock itself.
  update();
}

}  // namespace tainik
