/*
 * Drives a whole engine on a loop whose clock the tests step by hand, and checks its settings,
 * change events, locking, clipboard, wiping and handling of bad files. The fixture's engine()
 * gives the engine, created() one with an open vault, and finish() runs an asynchronous call and
 * returns its error text, or "" on success. Inputs such as the environment and the file system are
 * set before the first engine() or created() call. `changes` counts the events sent, so a test
 * that compares counts first lets earlier events go out.
 */
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "engine/engine_test_support.hpp"
#include "platform/memory/memory_file_system.hpp"

namespace tainik {
namespace {

// The message of the VaultError that `f` throws, or "" when it throws none.
template <typename F>
std::string errorOf(F&& f) {
  // Only a VaultError becomes text; an exception of another type passes through and fails the
  // test.
  try {
    f();
  } catch (const VaultError& e) {
    return e.what();
  }
  return "";
}

// The item has no id, so each save of one adds a new entry instead of replacing an old one.
Item note(const std::string& title) {
  Item item;
  item["t"] = "note";
  item["title"] = title;
  return item;
}

TEST_F(EngineTest, TestModeKeepsEverythingInTheGivenFolder) {
  // Goes in before the first engine() call. The vault file and the icon cache both land under this
  // folder, and the service and the settings suite take their test names.
  environment["VAULT_SUPPORT"] = (tmp / "support").string();
  Engine& e = engine();
  EXPECT_EQ(e.vault.file(), tmp / "support/vault.json");
  EXPECT_EQ(e.iconFolder(), tmp / "support/favicons");
  EXPECT_EQ(e.service(), "Vault.test");
  EXPECT_EQ(suites, std::vector<std::string>{"vault.test"});
  EXPECT_FALSE(std::filesystem::exists(tmp / "support")) << "nothing is created at start-up";
}

TEST_F(EngineTest, NormalModeUsesTheAppName) {
  EngineSetup setup;
  setup.paths = AppPaths{"tainik", tmp / "share", tmp / "config", resources};
  EXPECT_EQ(setup.dataFolder(), tmp / "share/tainik");
  // Once set, the variable wins over the app paths, and a relative value is resolved against the
  // working directory.
  setup.environment["VAULT_SUPPORT"] = "relative/dir";
  EXPECT_EQ(setup.dataFolder(), std::filesystem::current_path() / "relative/dir");
  setup.environment["VAULT_SUPPORT"] = "";
  EXPECT_EQ(setup.dataFolder(), std::filesystem::current_path()) << "set but empty";
}

TEST_F(EngineTest, HubConfiguration) {
  const auto write = [&](const std::string& text) {
    // A failed ASSERT leaves only this lambda, not the test around it, which goes on with the old
    // file.
    ASSERT_TRUE(writeFileDurably(resources / "hub.json", text));
  };
  const std::filesystem::path hubJson = resources / "hub.json";
  EXPECT_EQ(resolveHubConfig(std::nullopt, hubJson), std::nullopt) << "no file";
  write(R"({"url":"https://hub.example:8443","fingerprint":"ab12"})");
  EXPECT_EQ(resolveHubConfig(std::nullopt, hubJson),
            (HubConfig{"https://hub.example:8443", "ab12"}));
  EXPECT_EQ(resolveHubConfig("https://other.example", hubJson),
            (HubConfig{"https://other.example", ""}))
      << "the variable wins, without a pin";
  // A variable that is no URL is passed over, and the file's address and pin are used together.
  EXPECT_EQ(resolveHubConfig("not a url", hubJson),
            (HubConfig{"https://hub.example:8443", "ab12"}));
  // In turn: no fingerprint, a key too many, a url without a scheme, an array, and JSON cut short.
  // Each makes the whole file count as absent; no part of it is used.
  for (const char* bad : {R"({"url":"https://hub.example"})",
                          R"({"url":"https://hub.example","fingerprint":"ab","port":1})",
                          R"({"url":"hub","fingerprint":""})", "[]", "{"}) {
    write(bad);
    EXPECT_EQ(resolveHubConfig(std::nullopt, hubJson), std::nullopt) << bad;
  }
}

TEST_F(EngineTest, FreshSnapshot) {
  const json::object s = engine().snapshot();
  // The text is compared whole, so adding, renaming or reordering a field fails here. `last` is a
  // floating-point zero, which the serializer writes as 0E0.
  EXPECT_EQ(json::serialize(s),
            R"({"platform":"linux","hasVault":false,"locked":true,"email":null,)"
            R"("signedIn":false,"hubReady":false,"googleReady":false,)"
            R"("sync":{"state":"off","error":"","notice":"","last":0E0},)"
            R"("settings":{"autolock":5,"clear":30,"accent":"#4f6bed","theme":"system",)"
            R"("icons":true,"close":"quit","browser":false},"damaged":null,"skipped":0,"stale":0,)"
            R"("remembered":true,"tray":false,"lockSaved":null,)"
            R"("browser":{"enabled":false,"requests":[],"clients":[],"error":""},)"
            R"("folders":[],"items":[]})");
}

TEST_F(EngineTest, SettingsRules) {
  Engine& e = engine();
  struct Case {
    const char* key;
    json::value value;
    const char* stored;  // what the snapshot then reports, as JSON
  };
  // The rows run in order on one engine, so a row also meets what the row before it stored. Accent
  // 12 comes after #000000 and must report the default #4f6bed, not the black; icons "no" comes
  // after false and must report true. Keep such pairs together when adding rows.
  const Case cases[] = {
      {"autolock", 10, "10"},
      {"autolock", -1, "-1"},
      {"clear", "45", "5"},
      {"clear", 0, "0"},
      {"clear", 2.0, "2"},
      {"icons", false, "false"},
      {"icons", "no", "true"},
      {"accent", "#000000", "\"#000000\""},
      {"accent", 12, "\"#4f6bed\""},
      {"theme", "dark", "\"dark\""},
      {"theme", nullptr, "\"system\""},
      {"close", "tray", "\"tray\""},
      {"close", "lock", "\"lock\""},
      {"close", "quit", "\"quit\""},
      {"close", "Tray", "\"quit\""},
      {"close", true, "\"quit\""},
      {"browser", true, "true"},
      {"browser", "yes", "false"},
  };
  for (const Case& c : cases) {
    e.set(c.key, c.value);
    EXPECT_EQ(json::serialize(e.snapshot().at("settings").at(c.key)), c.stored)
        << c.key << " = " << json::serialize(c.value);
  }
  // Lets the event of the last row go out, so that it is not counted against the unknown key.
  loop.advance(1);
  const int before = changes;
  e.set("unknown", 1);
  loop.advance(1);
  EXPECT_EQ(changes, before) << "an unknown key sends no event";
}

TEST_F(EngineTest, UpdatesAreCoalesced) {
  Engine& e = engine();
  int windows = 0;  // `changing` opens each one, at once
  e.changing = [&] { ++windows; };
  for (int i = 0; i < 10; ++i) e.update();
  EXPECT_EQ(windows, 1);
  // The window lasts 50 ms: at 49 ms nothing has been sent, at 51 ms the ten updates arrive as one
  // event.
  loop.advance(0.049);
  EXPECT_EQ(changes, 0);
  loop.advance(0.002);
  EXPECT_EQ(changes, 1);
  // The first window has closed with its event, so this update opens a second one instead of
  // joining it.
  e.update();
  EXPECT_EQ(windows, 2);
  loop.advance(0.06);
  EXPECT_EQ(changes, 2);
}

TEST_F(EngineTest, AnUpdateAtOnceEndsTheOpenWindow) {
  Engine& e = engine();
  int windows = 0;
  e.changing = [&] { ++windows; };
  e.update();
  e.updateAtOnce();
  e.update();  // joins the window that now ends at once
  loop.drain();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(windows, 1);
  loop.advance(0.1);
  EXPECT_EQ(changes, 1) << "the window's own end no longer comes";
  // With no window open the call opens one itself, so `windows` reaches 2, and drain() alone
  // brings the event without the clock moving.
  e.updateAtOnce();
  loop.drain();
  EXPECT_EQ(windows, 2);
  EXPECT_EQ(changes, 2);
}

TEST_F(EngineTest, AnUnlockIsSentWithoutWaitingForTheWindow) {
  Engine& e = created();
  e.lock();
  // Sends what creating and locking left pending, so the count below can rise only through the
  // unlock.
  loop.advance(1);
  const int before = changes;
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  EXPECT_EQ(changes, before + 1) << "no time has passed";
}

TEST_F(EngineTest, VaultOperationsAndActivity) {
  Engine& e = created();
  EXPECT_FALSE(e.vault.locked());
  EXPECT_EQ(e.lastActivity(), loop.now());

  loop.advance(10);
  const std::string id = e.save(note("a"));
  EXPECT_EQ(e.lastActivity(), loop.now());
  loop.advance(10);
  EXPECT_EQ(e.importCSV("password\nx\n").logins, 1);
  EXPECT_LT(e.lastActivity(), loop.now()) << "an import is not activity";
  e.deleteItem("unknown");
  EXPECT_EQ(e.lastActivity(), loop.now()) << "deleting counts, even an unknown id";

  e.lock();
  loop.advance(10);
  EXPECT_THROW(e.save(note("b")), VaultError);
  EXPECT_LT(e.lastActivity(), loop.now()) << "a refused save is not activity";
  EXPECT_EQ(finish([&](auto done) { e.unlock("wrong password", done); }), "Неверный мастер-пароль");
  // Ten seconds have passed since the deletion, so the equal times below show that a successful
  // unlock counts as activity.
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  EXPECT_EQ(e.lastActivity(), loop.now());
  // The two are the note and the imported login; the save refused by the locked vault left nothing
  // behind.
  EXPECT_EQ(e.snapshot().at("items").as_array().size(), 2u);
  (void)id;
}

TEST_F(EngineTest, CreateRefusals) {
  Engine& e = engine();
  EXPECT_EQ(finish([&](auto done) { e.create("short", done); }),
            "Мастер-пароль должен быть не короче 8 символов");
  // The refused attempt must not leave a vault, for once one exists create() refuses for another
  // reason, as the next check shows.
  created();
  EXPECT_EQ(finish([&](auto done) { e.create(kMasterPassword, done); }), "Хранилище уже есть");
  EXPECT_EQ(finish([&](auto done) { e.unlock("", done); }), "Неверный мастер-пароль");
}

TEST_F(EngineTest, ChangePassword) {
  Engine& e = created();
  e.save(note("kept"));
  // Moves the clock away from the save, so that any touch() in a password change would show as a
  // different time.
  loop.advance(100);
  const double active = e.lastActivity();
  EXPECT_EQ(finish([&](auto done) { e.changePassword("wrong password", "new password", done); }),
            "Неверный мастер-пароль");
  e.lock();
  // The old password is tried before the new one is measured: the call opens the locked vault and
  // only then refuses the five characters.
  EXPECT_EQ(finish([&](auto done) { e.changePassword(kMasterPassword, "short", done); }),
            "Мастер-пароль должен быть не короче 8 символов");
  EXPECT_FALSE(e.vault.locked()) << "the old password was right, so the vault is open";
  EXPECT_EQ(finish([&](auto done) { e.changePassword(kMasterPassword, "new password", done); }),
            "");
  EXPECT_EQ(e.lastActivity(), active) << "a password change is not activity";
  e.lock();
  // Opening from the locked state shows that the new password is the one in force, and the note
  // below that the entries came through the change.
  EXPECT_EQ(finish([&](auto done) { e.unlock("new password", done); }), "");
  EXPECT_EQ(e.vault.list().size(), 1u);
}

TEST_F(EngineTest, UnlockDerivesAgainWhenTheHeaderChangedMeanwhile) {
  Engine& e = created();
  e.lock();
  // A value no callback gives, so an unlock that never answered is told apart from one that
  // succeeded.
  std::string result = "<none>";
  // Called directly because finish() would run it to the end, while the wipe has to come before
  // the loop delivers the result.
  e.unlock(kMasterPassword, [&](std::exception_ptr error) { result = error ? "error" : ""; });
  // The wipe lands while the key is being derived on the worker.
  e.wipe();
  loop.drain();
  EXPECT_EQ(result, "error");
  EXPECT_FALSE(e.vault.exists());
}

TEST_F(EngineTest, AutoLockByTheTick) {
  Engine& e = created();
  e.start();
  loop.advance(300);  // 20 ticks, the last exactly at 300 s: not more than 300
  EXPECT_FALSE(e.vault.locked());
  // The default of 5 minutes makes the limit 300 s, and ticks come every 15 s. Idle time has to
  // exceed the limit, so the tick at 300 s passes and the lock waits for 315 s: open at 314.9 s,
  // locked at 315.1 s.
  loop.advance(14.9);
  EXPECT_FALSE(e.vault.locked());
  loop.advance(0.2);  // the tick at 315 s
  EXPECT_TRUE(e.vault.locked());

  // A locked vault: ticks do nothing at all.
  loop.advance(1);
  // The second before this let the lock's own event out; the 60 s that follow hold four ticks.
  const int before = changes;
  loop.advance(60);
  EXPECT_EQ(changes, before);
}

TEST_F(EngineTest, ActivityAndSettingMoveTheAutoLock) {
  Engine& e = created();
  e.start();
  e.set("autolock", 1);
  loop.advance(50);
  // Counted from start(), this is at 50 s, and the limit is now 60 s. The tick at 105 s finds 55 s
  // idle and leaves the vault open; the one at 120 s finds 70 s and locks it, ahead of the check
  // at 125 s.
  e.touch();
  loop.advance(60);
  EXPECT_FALSE(e.vault.locked());
  loop.advance(15);
  EXPECT_TRUE(e.vault.locked());

  // Both values turn idle locking off, so a whole day passes with the vault open. It is still open
  // when the second round begins, where unlocking it again must also succeed.
  for (int minutes : {0, -1}) {
    EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
    e.set("autolock", minutes);
    loop.advance(24 * 3600);
    EXPECT_FALSE(e.vault.locked()) << minutes;
  }
}

TEST_F(EngineTest, SessionEventsLock) {
  Engine& e = created();
  e.start();
  // With idle locking off, only the session events can close the vault here.
  e.set("autolock", 0);
  for (SessionEvent event : {SessionEvent::kSleep, SessionEvent::kScreensSleep,
                             SessionEvent::kSessionInactive, SessionEvent::kScreenLocked}) {
    EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
    loop.advance(1);
    const int before = changes;
    // The lock has to happen inside emit(): the vault is checked before the loop runs again, and
    // only the change event may come later.
    signals.emit(event);
    EXPECT_TRUE(e.vault.locked());
    loop.advance(1);
    EXPECT_EQ(changes, before + 1);
  }
}

TEST_F(EngineTest, ClipboardClearing) {
  Engine& e = engine();
  e.copy("first", true);
  EXPECT_EQ(clipboard.text, "first");
  EXPECT_TRUE(clipboard.concealed);
  loop.advance(29.9);
  EXPECT_EQ(clipboard.text, "first");
  loop.advance(0.2);
  EXPECT_EQ(clipboard.text, std::nullopt) << "cleared after 30 s";

  e.copy("mine", true);
  loop.advance(10);
  clipboard.copyElsewhere("theirs");
  loop.advance(30);
  EXPECT_EQ(clipboard.text, "theirs") << "someone else's content is never cleared";

  e.copy("one", true);
  loop.advance(10);
  e.copy("two", true);
  // Now 30.5 s after "one" but 20.5 s after "two". The first clearing finds a newer copy and
  // leaves it; ten seconds more bring "two" to its own time.
  loop.advance(20.5);  // the first clearing comes due
  EXPECT_EQ(clipboard.text, "two");
  loop.advance(10);  // the second one
  EXPECT_EQ(clipboard.text, std::nullopt);

  e.copy("plain", false);
  EXPECT_TRUE(clipboard.concealed) << "always marked for clipboard managers";
  loop.advance(100);
  EXPECT_EQ(clipboard.text, "plain");

  // The delay is taken when copying: at 0 no clearing is planned, and raising it to 5 afterwards
  // does not plan one for text already copied.
  e.set("clear", 0);
  e.copy("kept", true);
  e.set("clear", 5);  // only later copies are affected
  loop.advance(100);
  EXPECT_EQ(clipboard.text, "kept");
  EXPECT_EQ(e.lastActivity(), loop.now() - 100);
}

TEST_F(EngineTest, LockingClearsWhatTheAppCopied) {
  Engine& e = created();
  e.set("clear", 0);  // no timed clearing: only the lock empties the clipboard here
  // Every round below begins with an unlock, so the vault starts out locked.
  e.lock();
  struct Case {
    const char* name;
    bool sensitive;
    bool elsewhere;  // another program copied after the app did
    std::optional<std::string> after;
  };
  // Unlike the timed clearing, a lock ignores the sensitive flag and takes a plain address too.
  // What counts is whether the clipboard still holds the app's own copy.
  for (const Case& c : {Case{"a copied password", true, false, std::nullopt},
                        Case{"a copied address", false, false, std::nullopt},
                        Case{"another program's copy", true, true, "theirs"}}) {
    ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "") << c.name;
    e.copy("Vx9-plum", c.sensitive);
    if (c.elsewhere) clipboard.copyElsewhere("theirs");
    loop.advance(1);
    e.lock();
    EXPECT_EQ(clipboard.text, c.after) << c.name;
  }
  // A lock with nothing copied since leaves the clipboard as it is.
  clipboard.copyElsewhere("later");
  ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  e.lock();
  EXPECT_EQ(clipboard.text, "later");
}

TEST_F(EngineTest, QrReadsOnAWorker) {
  qrReader.texts["code.png"] = "otpauth://totp/x?secret=JBSWY3DP";
  std::optional<std::string> found = "<none>";
  engine().qr(tmp / "code.png", [&](auto text) { found = text; });
  loop.drain();
  EXPECT_EQ(found, "otpauth://totp/x?secret=JBSWY3DP");
  // The reader was given text for code.png alone. The answer must replace the text found before,
  // so a callback that never ran would show.
  engine().qr(tmp / "other.png", [&](auto text) { found = text; });
  loop.drain();
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(EngineTest, AccountsWithoutAService) {
  Engine& e = created();
  // The refusal is the same with and without a code: the missing service is reported whatever the
  // caller has filled in.
  for (auto code : {std::optional<std::string>(), std::optional<std::string>("123")}) {
    EXPECT_EQ(finish([&](auto done) { e.signIn("me", "pw", std::nullopt, code, done); }),
              "Сервер не настроен в этой сборке");
  }
  loop.advance(1);
  const int before = changes;
  e.sync();
  loop.advance(5);
  EXPECT_EQ(changes, before) << "signed out: sync does nothing";
  // Stored by hand, as nobody can sign in here, to give signOut() an address to remove.
  settings->set("email", json::value("me@example.org"));
  e.signOut();
  EXPECT_FALSE(settings->value("email"));
  EXPECT_EQ(e.snapshot().at("sync").at("state"), "off");
}

TEST_F(EngineTest, TheCloseSettingDefaultsByTheTrayHost) {
  Engine& e = engine();
  const auto shown = [&e] {
    const json::object s = e.snapshot();
    return json::serialize(s.at("settings").at("close")) + " " + json::serialize(s.at("tray"));
  };
  EXPECT_EQ(shown(), "\"quit\" false") << "no tray host: closing must not hide an open vault";
  // Nothing is stored for "close", so its default follows the tray host: "quit" without one,
  // "lock" with one.
  e.setTrayHost(true);
  loop.advance(1);
  const int notified = changes;
  EXPECT_EQ(shown(), "\"lock\" true");
  e.setTrayHost(true);
  loop.advance(1);
  EXPECT_EQ(changes, notified) << "no change, no event";

  e.set("close", "tray");
  EXPECT_EQ(shown(), "\"tray\" true");
  e.setTrayHost(false);
  EXPECT_EQ(shown(), "\"tray\" false") << "a choice stays when the tray goes";
  // The store is read as well because the snapshot also reports defaults, and so cannot tell a
  // saved choice from none.
  EXPECT_EQ(settings->value("close"), json::value("tray"));
  e.set("close", nullptr);
  EXPECT_FALSE(settings->value("close")) << "back to the default, nothing stored";
  EXPECT_EQ(shown(), "\"quit\" false");
}

TEST_F(EngineTest, WipeTakesTheIconCacheAlong) {
  Engine& e = created();
  // The cache is filled by hand with both kinds of file, .icon and .none, so the wipe has
  // something to remove.
  ASSERT_TRUE(writeFileDurably(e.iconFolder() / "bank.example.icon", "\x89PNG\r\n\x1a\n"));
  ASSERT_TRUE(writeFileDurably(e.iconFolder() / "mail.example.none", ""));
  e.save(note("a"));  // a second write: vault.json.bak holds the first
  // Without this the check after the wipe would also pass had there never been a backup.
  ASSERT_TRUE(std::filesystem::exists(backupPath(e.vault.file())));
  e.wipe();
  EXPECT_FALSE(std::filesystem::exists(e.iconFolder()));
  EXPECT_FALSE(std::filesystem::exists(backupPath(e.vault.file())));
  EXPECT_TRUE(std::filesystem::exists(e.dataFolder())) << "only what the wipe names goes";
  EXPECT_EQ(e.snapshot().at("hasVault"), false);
}

TEST_F(EngineTest, WipeKeepsTheEngineRunning) {
  Engine& e = created();
  e.save(note("a"));
  e.wipe();
  // Asked of the same engine, not a new one: the wipe must also drop the items held in memory.
  const json::object s = e.snapshot();
  EXPECT_EQ(s.at("hasVault"), false);
  EXPECT_EQ(s.at("locked"), true);
  EXPECT_TRUE(s.at("items").as_array().empty());
}

TEST_F(EngineTest, AChangeThatCannotBeWrittenFailsAndTheSnapshotShowsTheFile) {
  MemoryFileSystem disk;
  files = &disk;
  Engine& e = created();
  e.save(note("kept"));
  loop.drain();
  const json::object before = e.snapshot();
  const int notified = changes;
  disk.setReadOnly(true);
  const std::string noAccess = "Не удалось сохранить хранилище: нет доступа к папке";
  // Saving, wiping and changing the password each need a write, and each must report the same
  // failure.
  EXPECT_EQ(errorOf([&] { e.save(note("lost")); }), noAccess);
  EXPECT_EQ(errorOf([&] { e.wipe(); }), noAccess);
  EXPECT_EQ(finish([&](auto done) { e.changePassword(kMasterPassword, "another horse", done); }),
            noAccess);
  loop.drain();
  // Comparing whole snapshots shows that memory went back to what the file holds: "lost" is not
  // listed, and the vault is still there and open.
  EXPECT_EQ(e.snapshot(), before);
  EXPECT_EQ(changes, notified) << "nothing changed, so nothing is sent";

  disk.heal();
  e.save(note("after"));
  // The two are "kept" and "after"; the failed "lost" must not slip in with the next successful
  // write.
  EXPECT_EQ(e.snapshot().at("items").as_array().size(), 2u);
}

TEST_F(EngineTest, ADamagedFileShowsUntilItIsSetAside) {
  MemoryFileSystem disk;
  files = &disk;
  const std::filesystem::path file = tmp / "support/vault.json";
  // JSON cut off in the middle, put in place before the engine is built.
  disk.put(file, R"({"entries":[)");
  Engine& e = engine();
  json::object s = e.snapshot();
  EXPECT_EQ(
      json::serialize(s.at("damaged")),
      R"({"path":")" + file.string() + R"(","message":"Файл хранилища повреждён","backup":false})");
  EXPECT_EQ(s.at("hasVault"), false);
  // The snapshot says there is no vault, yet create() must refuse, or a new vault would take the
  // place of the damaged file.
  EXPECT_EQ(finish([&](auto done) { e.create(kMasterPassword, done); }),
            "Файл хранилища повреждён");
  EXPECT_EQ(errorOf([&] { e.restoreBackup(); }), "Резервной копии нет");

  const std::string aside = e.setAside();
  EXPECT_TRUE(aside.starts_with(file.string() + ".damaged-")) << aside;
  // Setting aside moves the file under a new name with its bytes unchanged, so what was in it is
  // kept.
  EXPECT_EQ(disk.contents(aside), R"({"entries":[)");
  EXPECT_EQ(e.snapshot().at("damaged"), nullptr);
  // The vault's path is free again, so the create() refused above can now succeed.
  created();
  EXPECT_EQ(e.snapshot().at("hasVault"), true);
}

}  // namespace
}  // namespace tainik
