// tainik-bridge as a user's script would run it: a separate process with its own data, settings
// and (absent) desktop, talking JSON lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "tests/bridge_process.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh folder, with the bridge's vault, home, settings and data
// all inside it. Bridges started from the same environment() share that data, which is how the
// tests restart a bridge or run two at once. A bridge local to a test body is destroyed before
// tmp, so its process is gone before the folder's owner is.
class BridgeProgram : public ::testing::Test {
 protected:
  // No display, no session bus: the bridge must manage without a desktop.
  std::map<std::string, std::string> environment() const {
    // Both bus addresses name a socket that nothing here creates, so connecting fails instead of
    // reaching the real desktop of whoever runs the tests.
    return {{"VAULT_SUPPORT", (tmp / "vault").string()},
            {"HOME", tmp.path().string()},
            {"XDG_CONFIG_HOME", (tmp / "config").string()},
            {"XDG_DATA_HOME", (tmp / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()}};
  }

  static json::object args(std::initializer_list<std::pair<json::string_view, json::value>> list) {
    return jsonObject(list);
  }

  // Unwraps a successful reply. A failure is recorded with the whole reply and the test goes on
  // with null, so a later at() on that value throws. Many methods succeed with null, so the EXPECT
  // here is what tells the two apart.
  static json::value ok(const json::object& reply) {
    EXPECT_TRUE(reply.contains("ok")) << json::serialize(reply);
    return reply.contains("ok") ? reply.at("ok") : json::value();
  }

  // The placeholder turns an unexpected success into a readable mismatch instead of an exception
  // from at().
  static std::string error(const json::object& reply) {
    return reply.contains("error") ? std::string(reply.at("error").as_string()) : "<no error>";
  }

  TempDir tmp;
};

// One import for every file a user moves in with, told apart by what it holds.
TEST_F(BridgeProgram, ImportFileRecognisesWhatItIs) {
  const fs::path data = fs::path(TAINIK_TEST_DATA_DIR) / "import";
  // A missing data file becomes an empty string, and the ASSERT below stops the test before the
  // bridge is blamed for it.
  const std::string kdbx = readFile(data / "argon2d-aes.kdbx").value_or("");
  ASSERT_FALSE(kdbx.empty());
  BridgeProcess bridge(environment());
  ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
  // File contents travel as base64, since a JSON string cannot carry arbitrary bytes such as those
  // of a KDBX database.
  const auto file = [](std::string_view bytes) {
    return json::value(base64Encode(asBytes(bytes)));
  };
  // No password and a wrong password give different messages, so the user can be asked for one or
  // told to try again.
  EXPECT_EQ(error(bridge.call("import.file", args({{"data", file(kdbx)}}))),
            "Введите пароль базы KeePass");
  EXPECT_EQ(error(bridge.call("import.file", args({{"data", file(kdbx)}, {"password", "не тот"}}))),
            "Неверный пароль или файл-ключ базы KeePass");
  const json::value report =
      ok(bridge.call("import.file", args({{"data", file(kdbx)}, {"password", "пароль"}})));
  EXPECT_EQ(report.at("format"), "kdbx");
  EXPECT_EQ(report.at("logins"), 5);
  EXPECT_EQ(report.at("files"), 1);
  EXPECT_EQ(report.at("folders"), 2);
  // The same method takes a path in place of the data, and the bridge then reads the file itself.
  const json::value byPath = ok(bridge.call(
      "import.file", args({{"path", json::value((data / "keepassxc-3.1.kdbx").string())},
                           {"password", "пароль"}})));
  EXPECT_EQ(byPath.at("logins"), 3);
  // Neither a file name nor a format is sent, so the contents alone must mark this as CSV.
  const json::value csv =
      ok(bridge.call("import.file", args({{"data", file("name,password\nТретий,x\n")}})));
  EXPECT_EQ(csv.at("format"), "csv");
  EXPECT_EQ(csv.at("logins"), 1);
  const json::value bitwarden = ok(bridge.call(
      "import.file", args({{"data", file(readFile(data / "bitwarden.json").value_or(""))}})));
  EXPECT_EQ(bitwarden.at("format"), "bitwarden");
  EXPECT_EQ(bitwarden.at("logins"), 1);
  // The reports count 5 + 3 + 1 + 1 = 10 logins; the total of 14 also takes in entries that are
  // not logins. It would be off if a refused attempt had left items behind.
  EXPECT_EQ(ok(bridge.call("state")).at("items").as_array().size(), 14u);
}

TEST_F(BridgeProgram, AVaultLivesAcrossProcesses) {
  std::string id;
  {
    BridgeProcess bridge(environment());
    // "short" has 5 characters, under the minimum of 8. The refusal must leave no vault behind, or
    // the create that follows would not be a first one.
    EXPECT_EQ(error(bridge.call("vault.create", args({{"password", "short"}}))),
              "Мастер-пароль должен быть не короче 8 символов");
    ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
    json::object item = args({{"t", "login"}, {"title", "Почта"}, {"pass", "s3cret"}});
    id = ok(bridge.call("item.save", args({{"item", item}}))).as_string().c_str();
    const json::value state = ok(bridge.call("state"));
    EXPECT_EQ(state.at("platform"), "linux");
    EXPECT_EQ(state.at("items").as_array().size(), 1u);
    ok(bridge.call("set", args({{"key", "autolock"}, {"value", 9}})));
    // Changes reach the page as coalesced state events.
    json::object event = bridge.nextState();
    while (event.at("settings").at("autolock") != 9) event = bridge.nextState();
    EXPECT_EQ(event.at("items").as_array().size(), 1u);
    // Waiting for the exit matters: the second bridge below uses the same data folder, which one
    // process at a time may hold.
    EXPECT_EQ(bridge.finish(), 0);
  }
  EXPECT_EQ(readFile(tmp / "vault/vault.json")->find("s3cret"), std::string::npos)
      << "the password is sealed on disk";
  // Settings live in the config folder, apart from the vault file, so the autolock value of 9 can
  // be read below while the vault is still locked.
  EXPECT_TRUE(fs::exists(tmp / "config/vault.test/settings.json"));

  BridgeProcess bridge(environment());
  json::value state = ok(bridge.call("state"));
  EXPECT_EQ(state.at("hasVault"), true);
  EXPECT_EQ(state.at("locked"), true);
  EXPECT_EQ(state.at("settings").at("autolock"), 9);
  // A failed unlock must not spoil the next one, which uses the right password.
  EXPECT_EQ(error(bridge.call("vault.unlock", args({{"password", "wrong password"}}))),
            "Неверный мастер-пароль");
  ok(bridge.call("vault.unlock", args({{"password", "correct horse"}})));
  state = ok(bridge.call("state"));
  ASSERT_EQ(state.at("items").as_array().size(), 1u);
  EXPECT_EQ(state.at("items").at(0).at("id"), json::value(id));
  EXPECT_EQ(state.at("items").at(0).at("pass"), "s3cret");

  // Locking and unlocking again shows that the new password opens the vault, not merely that the
  // change was accepted.
  ok(bridge.call("vault.change", args({{"old", "correct horse"}, {"new", "новый пароль"}})));
  ok(bridge.call("vault.lock"));
  ok(bridge.call("vault.unlock", args({{"password", "новый пароль"}})));
  ok(bridge.call("vault.wipe"));
  EXPECT_EQ(ok(bridge.call("state")).at("hasVault"), false);
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(BridgeProgram, CsvAndOneTimeCodes) {
  BridgeProcess bridge(environment());
  ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
  // The text starts with a UTF-8 byte order mark and has capitalised headings, and the import must
  // see past both to find the name column.
  EXPECT_EQ(ok(bridge.call(
                   "csv.import",
                   args({{"text",
                          "\xEF\xBB\xBFName,URL,Username,Password\nA,https://a.example,al,pw\n"}})))
                .at("logins"),
            1);
  // Export writes its own fixed form whatever was imported: lower-case headings, quoted values and
  // a note column, empty here.
  EXPECT_EQ(ok(bridge.call("csv.export")),
            "name,url,username,password,note\n\"A\",\"https://a.example\",\"al\",\"pw\",\"\"\n");
  // Parsing a link only returns an item; item.save is what puts it in the vault. The imported
  // login has no one-time secret, so totp.codes lists one code for two items.
  json::value item = ok(bridge.call(
      "totp.parse", args({{"uri", "otpauth://totp/Acme:alice?secret=GEZDGNBVGY3TQOJQ"}})));
  ok(bridge.call("item.save", args({{"item", item}})));
  const json::value codes = ok(bridge.call("totp.codes"));
  ASSERT_EQ(codes.as_array().size(), 1u);
  // The link names no digit count, so the usual six apply.
  EXPECT_EQ(codes.at(0).at("code").as_string().size(), 6u);
  EXPECT_EQ(error(bridge.call("totp.parse", args({{"uri", "otpauth://hotp/x?secret=AA"}}))),
            "Это не ссылка otpauth://totp");
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(BridgeProgram, BackupRoundTripThroughAWipe) {
  BridgeProcess bridge(environment());
  ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
  // The two items differ in type and in their flags, a favourite and one in the trash, so the
  // comparison at the end covers more than titles and passwords.
  const json::object mail{{"t", "login"}, {"title", "Почта"}, {"pass", "p"}, {"fav", true}};
  const json::object note{{"t", "note"}, {"title", "Дом"}, {"trashed", 1700000000000}};
  ok(bridge.call("item.save", args({{"item", mail}})));
  ok(bridge.call("item.save", args({{"item", note}})));
  EXPECT_EQ(error(bridge.call("backup.export", args({{"password", "short"}}))),
            "Пароль резервной копии должен быть не короче 8 символов");
  const json::value file =
      ok(bridge.call("backup.export", args({{"password", "backup password"}})));
  ASSERT_TRUE(file.is_string());
  // The title must not be readable in the backup either, not just the password.
  EXPECT_EQ(std::string(file.as_string()).find("Почта"), std::string::npos);
  const json::value before = ok(bridge.call("state")).at("items");

  // The new vault has another master password, so the import can succeed only through the backup's
  // own password.
  ok(bridge.call("vault.wipe"));
  ok(bridge.call("vault.create", args({{"password", "another master"}})));
  EXPECT_EQ(
      error(bridge.call("backup.import", args({{"text", file}, {"password", "not it at all"}}))),
      "Неверный пароль резервной копии");
  EXPECT_EQ(error(bridge.call("backup.import", args({{"text", "name,password\nx,y"},
                                                     {"password", "backup password"}}))),
            "Это не файл резервной копии Тайника");
  // Into an empty vault both items are new: nothing matches an existing item and nothing has to be
  // kept as a copy.
  EXPECT_EQ(
      ok(bridge.call("backup.import", args({{"text", file}, {"password", "backup password"}}))),
      json::parse(R"({"added":2,"copies":0,"same":0,"unknown":0})"));
  json::array after = ok(bridge.call("state")).at("items").as_array();
  ASSERT_EQ(after.size(), 2u);
  // Items are compared by position, so their order must survive too. "updated" is left out because
  // an import may set it anew; every other key has to match.
  for (std::size_t i = 0; i < after.size(); ++i) {
    json::object a = after[i].as_object(), b = before.at(i).as_object();
    a.erase("updated");
    b.erase("updated");
    EXPECT_EQ(a, b) << "same id and keys";
  }
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(BridgeProgram, BackupsAndCsvFilesByPath) {
  BridgeProcess bridge(environment());
  ok(bridge.call("vault.create", args({{"password", "correct horse"}})));
  const json::object mail{{"t", "login"}, {"title", "Почта"}, {"pass", "p"}, {"url", "u"}};
  ok(bridge.call("item.save", args({{"item", mail}})));
  const fs::path files = tmp / "files";
  fs::create_directories(files);
  const auto named = [&](const std::string& name) { return (files / name).string(); };
  // The mask keeps the nine read, write and execute bits and drops special ones such as
  // set-group-ID.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };

  // Given a path, the export writes the file and replies with null instead of the text.
  EXPECT_EQ(ok(bridge.call("csv.export", args({{"path", json::value(named("out.csv"))}}))),
            nullptr);
  EXPECT_EQ(readFile(files / "out.csv"),
            "name,url,username,password,note\n\"Почта\",\"u\",\"\",\"p\",\"\"\n");
  EXPECT_EQ(mode(files / "out.csv"), fs::perms::owner_read | fs::perms::owner_write)
      << "every password in the clear: the owner's only";
  // This second login is why the backup below holds two items.
  ASSERT_TRUE(writeFileDurably(files / "in.csv", "name,password\nВторой,x\n"));
  EXPECT_EQ(
      ok(bridge.call("csv.import", args({{"path", json::value(named("in.csv"))}}))).at("logins"),
      1);

  // One request object serves both export and import: `backup` keeps the password and has its path
  // changed between the two.
  const json::object password{{"password", "backup password"}};
  json::object backup = password;
  backup["path"] = named("vault.backup");
  EXPECT_EQ(ok(bridge.call("backup.export", backup)), nullptr);
  const std::string sealed = readFile(files / "vault.backup").value_or("");
  // The opening brace also matters to the large copy below, which drops it with substr(1) and puts
  // it back before the blanks. JSON allows white space there, so the padded file means the same.
  EXPECT_TRUE(sealed.starts_with("{\n  \"format\": \"tainik-backup\""));
  EXPECT_EQ(sealed.find("Почта"), std::string::npos);
  EXPECT_EQ(mode(files / "vault.backup"), fs::perms::owner_read | fs::perms::owner_write);

  // A file far larger than a request line may be: the backup with 33 MiB of blanks inside.
  ASSERT_TRUE(writeFileDurably(files / "large.backup",
                               "{" + std::string(33u << 20, ' ') + sealed.substr(1)));
  ok(bridge.call("vault.wipe"));
  ok(bridge.call("vault.create", args({{"password", "another master"}})));
  // The request line holds a path and a password, so it stays short however large the file is.
  backup["path"] = named("large.backup");
  EXPECT_EQ(ok(bridge.call("backup.import", backup)),
            json::parse(R"({"added":2,"copies":0,"same":0,"unknown":0})"));

  // Opening a FIFO for reading waits for a writer, and none comes here, so the bridge must refuse
  // it by its file type or the call would hang.
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  const std::string data = (tmp / "vault").string();
  // Rows cover reading and writing separately. The path with ".." does not spell the vault folder
  // plainly, so a comparison of text prefixes without resolving it would not be enough. A folder
  // is refused both as a source and as a target.
  const struct {
    std::string method;
    std::string path;
    std::string error;
  } refused[] = {
      {"csv.import", named("missing.csv"), "файла нет"},
      {"csv.import", files.string(), "это папка"},
      {"backup.import", named("fifo"), "это не обычный файл"},
      {"csv.export", data + "/vault.json", "это папка хранилища"},
      {"backup.export", data + "/../vault/x", "это папка хранилища"},
      {"csv.export", named("no-such-folder/out.csv"), "папки нет"},
      {"csv.export", files.string(), "это папка"},
  };
  // Starting from `password` gives the backup methods what they need, so the path is the thing
  // refused. For "csv.import" and missing.csv the suffix picks "прочитать", and the message must
  // carry the path exactly as it was sent, followed by the cause.
  for (const auto& r : refused) {
    json::object a = password;
    a["path"] = r.path;
    const std::string verb = r.method.ends_with("import") ? "прочитать" : "записать";
    EXPECT_EQ(error(bridge.call(r.method, a)),
              "Не удалось " + verb + " файл " + r.path + ": " + r.error)
        << r.method << " " << r.path;
  }
  EXPECT_EQ(ok(bridge.call("state")).at("items").as_array().size(), 2u) << "nothing changed";
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(BridgeProgram, QrCodeFromAnImage) {
  // The picture is made by the qrencode program, so the test is skipped where the shell cannot
  // find it.
  if (std::system("command -v qrencode >/dev/null") != 0) GTEST_SKIP() << "qrencode missing";
  const std::string link = "otpauth://totp/Acme:bob?secret=JBFHX9CSUMMI2IFV&issuer=Acme";
  const fs::path png = tmp / "code.png";
  // The single quotes keep the shell from taking the "&" in the link as the end of a command.
  ASSERT_EQ(std::system(("qrencode -o '" + png.string() + "' '" + link + "'").c_str()), 0);
  ASSERT_TRUE(writeFileDurably(tmp / "not-an-image.png", "plain text"));
  BridgeProcess bridge(environment());
  // No vault has been created in this test: reading a picture does not need one. The link must
  // come back character for character.
  EXPECT_EQ(ok(bridge.call("qr.image", args({{"path", json::string(png.string())}}))),
            json::value(link));
  EXPECT_EQ(error(bridge.call("qr.image",
                              args({{"path", json::string((tmp / "not-an-image.png").string())}}))),
            "На картинке не нашёл QR-код");
  EXPECT_EQ(ok(bridge.call("qr.image")), nullptr) << "no path: the user cancelled";
  EXPECT_EQ(bridge.finish(), 0);
}

TEST_F(BridgeProgram, ProtocolErrorsAndEndOfInput) {
  BridgeProcess bridge(environment());
  // No id can be read from this line, so the reply carries null; the next message has an id but no
  // body, and gets its id back. send() is used because call() builds well-formed requests.
  bridge.send("this is not json");
  EXPECT_EQ(json::parse(*bridge.readLine()), json::parse(R"({"id":null,"error":"bad message"})"));
  bridge.send(R"({"id":"x"})");
  EXPECT_EQ(json::parse(*bridge.readLine()), json::parse(R"({"id":"x","error":"bad message"})"));
  // A line over the limit of 32 MiB is refused as it streams past, with the id it began with,
  // and the next line is read.
  bridge.send(R"({"id":"big","body":{"method":"csv.import","args":{"text":")" +
              std::string(32u << 20, 'x') + R"("}}})");
  EXPECT_EQ(json::parse(*bridge.readLine()), json::parse(R"({"id":"big","error":"bad message"})"));
  // Getting an answer here also shows that the process has outlived the bad lines before it.
  EXPECT_EQ(error(bridge.call("no.such")), "unknown method");
  EXPECT_EQ(error(bridge.call("account.login", args({{"login", "a"}, {"password", "b"}}))),
            "Сервер не настроен в этой сборке");
  // A slow request still in flight when the input ends is answered before the exit.
  bridge.send(
      R"({"id":"slow","body":{"method":"vault.create","args":{"password":"correct horse"}}})");
  // finish() closes the input right after the request is sent and collects what the bridge still
  // prints. Events go to their own list, so `replies` should hold this one answer.
  EXPECT_EQ(bridge.finish(), 0);
  ASSERT_EQ(bridge.replies.size(), 1u);
  EXPECT_EQ(json::serialize(bridge.replies[0]), R"({"id":"slow","ok":null})");
}

TEST_F(BridgeProgram, OneProcessPerDataFolder) {
  BridgeProcess first(environment());
  ok(first.call("vault.create", args({{"password", "correct horse"}})));
  const std::string before = *readFile(tmp / "vault/vault.json");

  // Started while `first` still runs on the same folder. It must exit with status 1 by itself, and
  // its message stays in the pipe for errorOutput() to read after the exit.
  BridgeProcess second(environment());
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.errorOutput().find("in use"), std::string::npos);
  EXPECT_EQ(readFile(tmp / "vault/vault.json"), before);

  EXPECT_EQ(first.finish(), 0);
  // Once the first process has ended the folder is free again, and the refused start has done the
  // vault no harm.
  BridgeProcess third(environment());
  EXPECT_EQ(ok(third.call("state")).at("hasVault"), true);
  EXPECT_EQ(third.finish(), 0);
}

// The settings' browser list works on the real home folder of the process, and the manifests name
// the host installed beside the program.
TEST_F(BridgeProgram, BrowserManifests) {
  // The list is expected to show the two browsers whose folders are made here: Firefox under the
  // home folder and Chromium under XDG_CONFIG_HOME.
  fs::create_directories(tmp / ".mozilla/firefox");
  const fs::path chromium = tmp / "config/chromium/NativeMessagingHosts";
  fs::create_directories(chromium);
  // A manifest that points at another program stands for one the user already relies on, so it
  // counts as "foreign" and must not be lost by accident.
  const std::string keepassxc = R"({"path":"/usr/bin/keepassxc-proxy"})";
  ASSERT_TRUE(writeFileDurably(chromium / "org.keepassxc.keepassxc_browser.json", keepassxc));
  BridgeProcess bridge(environment());

  json::array list = ok(bridge.call("browser.manifests")).as_array();
  ASSERT_EQ(list.size(), 2u) << json::serialize(list);
  EXPECT_EQ(list[0].at("id"), "firefox");
  EXPECT_EQ(list[0].at("state"), "none");
  EXPECT_EQ(list[1].at("state"), "foreign");
  EXPECT_EQ(list[1].at("points"), "/usr/bin/keepassxc-proxy");

  // The test made no native-messaging-hosts folder for Firefox, so the install has to create it.
  ok(bridge.call("browser.install", args({{"id", "firefox"}})));
  const fs::path firefox =
      tmp / ".mozilla/native-messaging-hosts/org.keepassxc.keepassxc_browser.json";
  const std::string host = (fs::path(TAINIK_BRIDGE).parent_path() / "tainik-browser-host").string();
  EXPECT_EQ(json::parse(*readFile(firefox)).at("path"), json::value(host));
  // Without "replace" the foreign manifest is left alone and the caller gets an error.
  EXPECT_EQ(error(bridge.call("browser.install", args({{"id", "chromium"}}))),
            "В браузере уже есть манифест другой программы");
  // Removing succeeds but touches only the bridge's own manifests, so the foreign file must still
  // read the same. With "replace" the next install overwrites it, and the list then reports "ours"
  // for both.
  ok(bridge.call("browser.remove", args({{"id", "chromium"}})));
  EXPECT_EQ(readFile(chromium / "org.keepassxc.keepassxc_browser.json"), keepassxc);
  ok(bridge.call("browser.install", args({{"id", "chromium"}, {"replace", true}})));
  list = ok(bridge.call("browser.manifests")).as_array();
  EXPECT_EQ(list[0].at("state"), "ours");
  EXPECT_EQ(list[1].at("state"), "ours");
  ok(bridge.call("browser.remove", args({{"id", "firefox"}})));
  EXPECT_FALSE(fs::exists(firefox));
  EXPECT_EQ(error(bridge.call("browser.install", args({{"id", "netscape"}}))),
            "Неизвестный браузер");
  EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace tainik
