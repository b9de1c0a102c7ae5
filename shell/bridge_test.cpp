/*
 * Sends JSON request texts through a Bridge into the engine of the EngineTest fixture and compares
 * the answers as text. The fixture's call() posts a request, runs the loop until the answer is
 * there and turns it into JSON or "error: ...", so tests read as plain sequences of calls. Most
 * tables are ordered scripts: their steps share one vault, and a step relies on what the earlier
 * ones left behind, so reordering or inserting steps changes later answers. What the bridge asks
 * of its host is recorded or faked by lambdas, and time moves forward where a test calls
 * loop.advance().
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "base/file.hpp"
#include "engine/engine_test_support.hpp"
#include "icons/icon_rules.hpp"
#include "tools/passphrase.hpp"

namespace tainik {
namespace {

// Gives a test one bridge over the fixture's engine and loop, with a host that opens no windows or
// browser. Its state lasts for the whole test, so requests sent through call() build on each
// other.
class BridgeTest : public EngineTest {
 protected:
  // Builds the bridge on first use and hands back the same one afterwards. openFile and namedFiles
  // are deliberately absent from the host: AttachedFiles expects file.open to be an unknown
  // method, and ThePageNamesNoFiles expects `path` to be ignored. Setting either here would change
  // those answers.
  Bridge& bridge() {
    if (!bridge_) {
      Bridge::Host host;
      // Stands in for the file dialog by taking the choice from the request itself. With a string
      // `path` that file is "chosen"; without one the user has cancelled, which is why qr.image
      // with empty arguments answers null and not an error.
      host.chooseImage = [this](const json::object& args, auto chosen) {
        const auto path = stringMember(args, "path");
        chosen(path ? std::optional<std::filesystem::path>(*path) : std::nullopt);
      };
      host.theme = [this](bool dark) { themes.push_back(dark); };
      host.openSite = [this](const std::string& url, auto opened) {
        sites.push_back(url);
        opened(!url.starts_with("http://"));
      };
      bridge_ = std::make_unique<Bridge>(engine(), loop, host);
    }
    return *bridge_;
  }

  // Sends one body and runs the loop until it is answered: the value as JSON, or "error: ...".
  std::string call(const std::string& body) {
    // Stays empty until the reply comes, which keeps "no answer" apart from an answer with empty
    // text. The callback refers to this local, so a request has to be answered before call()
    // returns.
    std::optional<std::string> answer;
    bridge().receive(json::parse(body), [&](Bridge::Reply reply) {
      // A second reply to the same request fails the test here, which checks the exactly-once rule
      // for the requests sent through call().
      EXPECT_FALSE(answer) << "answered twice";
      // Parsing and serializing again brings the reply into the serializer's own spacing and
      // escaping, so expected texts must be written in that form. The comparison is on text, hence
      // the order of an object's keys counts too.
      answer = reply.ok() ? json::serialize(json::parse(*reply.json)) : "error: " + reply.error;
    });
    // A well-formed request runs as a task on the loop, so nothing has answered it until the loop
    // is run.
    loop.drain();
    return answer.value_or("<no answer>");
  }

  // The values the host was given, in the order of the requests, for a test to compare at its end.
  std::vector<bool> themes;
  std::vector<std::string> sites;

 private:
  // The bridge keeps references to the engine and the loop. As a member of the derived fixture it
  // is destroyed before the EngineTest part is.
  std::unique_ptr<Bridge> bridge_;
};

// A body that is no object, or whose `method` is missing or not a string, is a bad message, while
// a well-formed name that matches nothing is an unknown method. Names are case-sensitive: "State"
// is not "state". Arguments of the wrong type are no envelope error; touch with an array runs as
// if it had none.
TEST_F(BridgeTest, Envelopes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("state")", "error: bad message"},
      {R"(["state"])", "error: bad message"},
      {R"({"args":{}})", "error: bad message"},
      {R"({"method":1})", "error: bad message"},
      {R"({"method":"State"})", "error: unknown method"},
      {R"({"method":"vault.open"})", "error: unknown method"},
      {R"({"method":"touch","args":[1,2]})", "null"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(call(body), expected) << body;
  // The snapshot is searched for one member and not compared whole, so new members don't break
  // this test.
  EXPECT_NE(call(R"({"method":"state"})").find(R"("platform":"linux")"), std::string::npos);
}

TEST_F(BridgeTest, MethodsAndTheirMessages) {
  // Pairs of std::string, since the loop below compares `body` with a literal; with const char*
  // that would compare addresses, not text.
  const std::pair<std::string, std::string> steps[] = {
      {R"({"method":"vault.unlock","args":{"password":"x"}})", "error: Хранилища нет"},
      {R"({"method":"vault.create","args":{"password":"short"}})",
       "error: Мастер-пароль должен быть не короче 8 символов"},
      {R"({"method":"vault.create","args":{"password":"correct horse"}})", "null"},
      {R"({"method":"vault.create","args":{"password":"correct horse"}})",
       "error: Хранилище уже есть"},
      {R"({"method":"item.save","args":{"item":{"t":"Login"}}})", "error: Неизвестный тип записи"},
      {R"({"method":"item.delete","args":{"id":"nothing"}})", "null"},
      {R"({"method":"csv.import","args":{"text":""}})", "error: Пустой файл"},
      {R"({"method":"csv.import","args":{"text":"user\nx"}})", "error: Не нашёл колонку password"},
      {R"({"method":"csv.import","args":{"text":"password,name\np,N\n"}})",
       R"({"imported":1,"logins":1,"notes":0,"codes":0,"duplicates":0,"skipped":[],"warnings":[]})"},
      {R"({"method":"csv.export"})",
       R"("name,url,username,password,note\n\"N\",\"\",\"\",\"p\",\"\"\n")"},
      {R"({"method":"totp.parse","args":{"uri":"https://example.org"}})",
       "error: Это не ссылка otpauth://totp"},
      {R"({"method":"totp.parse","args":{"uri":"otpauth://totp/Acme:alice?secret=jbswy3dp"}})",
       R"({"t":"totp","issuer":"Acme","account":"alice","secret":"JBSWY3DP","digits":6,"period":30,"algo":"SHA1"})"},
      {R"({"method":"vault.recover","args":{"password":"correct horse"}})",
       "error: Это не прежний мастер-пароль"},
      {R"({"method":"vault.check","args":{"password":"correct horse"}})", "true"},
      {R"({"method":"vault.check","args":{"password":"correct horsE"}})", "false"},
      {R"({"method":"item.draft","args":{"item":{"t":"note","title":"typed"}}})", "null"},
      {R"({"method":"vault.lock"})", "null"},
      {R"({"method":"item.draft","args":{"item":null}})", "null"},
      {R"({"method":"vault.check","args":{"password":"correct horse"}})",
       "error: Хранилище закрыто"},
      {R"({"method":"item.save","args":{"item":{"t":"login"}}})", "error: Хранилище закрыто"},
      {R"({"method":"vault.recover","args":{"password":"correct horse"}})",
       "error: Хранилище закрыто"},
      {R"({"method":"vault.unlock"})", "error: Неверный мастер-пароль"},
      {R"({"method":"vault.change","args":{"old":"wrong one!","new":"new password"}})",
       "error: Неверный мастер-пароль"},
      {R"({"method":"vault.change","args":{"old":"correct horse","new":"short"}})",
       "error: Мастер-пароль должен быть не короче 8 символов"},
      {R"({"method":"vault.change","args":{"old":"correct horse","new":"new password"}})", "null"},
      {R"({"method":"qr.image","args":{}})", "null"},
      {R"({"method":"qr.image","args":{"path":"/nowhere.png"}})",
       "error: На картинке не нашёл QR-код"},
      {R"({"method":"account.login","args":{"login":"a","password":"b"}})",
       "error: Сервер не настроен в этой сборке"},
      {R"({"method":"account.register","args":{"login":"a","password":"b"}})",
       "error: Сервер не настроен в этой сборке"},
      {R"({"method":"account.code","args":{"code":"1"}})",
       "error: Сервер не настроен в этой сборке"},
      {R"({"method":"account.signout"})", "null"},
      {R"({"method":"sync.now"})", "null"},
      {R"({"method":"favicon.get","args":{"domain":"example.org"}})", "null"},
      {R"({"method":"set","args":{"key":"theme"}})", "null"},
      {R"({"method":"set","args":{"key":"clear","value":7}})", "null"},
      {R"({"method":"copy","args":{"text":"secret"}})", "null"},
      {R"({"method":"site.open","args":{"url":"mail.acme.test"}})", "null"},
      {R"({"method":"site.open","args":{"url":"http://down.test"}})",
       "error: Не удалось открыть сайт"},
      {R"({"method":"site.open","args":{"url":"file:///etc/passwd"}})",
       "error: Это не адрес сайта"},
      {R"({"method":"theme"})", "null"},
      {R"({"method":"theme","args":{"dark":false}})", "null"},
      {R"({"method":"vault.wipe"})", "null"},
  };
  for (const auto& [body, expected] : steps) {
    EXPECT_EQ(call(body), expected) << body;
    // The draft handed over before the lock was saved by it, and the snapshot says so until
    // the page hands over the next.
    if (body == R"({"method":"vault.lock"})") {
      EXPECT_TRUE(engine().snapshot().at("lockSaved").at("id").is_string());
    }
  }
  // The theme request without arguments gives true, so a missing `dark` means dark.
  EXPECT_EQ(themes, (std::vector<bool>{true, false}));
  EXPECT_EQ(sites, (std::vector<std::string>{"https://mail.acme.test", "http://down.test"}));
  // The number set by the script outlives vault.wipe, the last step. It is also the number of
  // seconds the copied text stays on the clipboard, checked next.
  EXPECT_EQ(engine().settings().integer("clear"), 7);
  // The clock has stood still since the copy. At 6.9 s the text is still there, and at 6.9 + 0.2 =
  // 7.1 s the limit of 7 has passed and it is gone.
  loop.advance(6.9);
  EXPECT_EQ(clipboard.text, "secret");
  loop.advance(0.2);
  EXPECT_EQ(clipboard.text, std::nullopt) << "copy is sensitive unless told otherwise";
}

// The icon is put into the cache folder by hand, so the answer needs no download. "Example.ORG"
// finds example.org.icon, which shows that the domain is lowercased before the lookup. A name
// without a dot, a number and a missing domain give null, not an error.
TEST_F(BridgeTest, FaviconAnswersTheCachedIconOrNull) {
  // Opens with the PNG signature, matching the image/png expected below. A hex escape runs on for
  // as long as hex digits follow, so a letter from a to f straight after \x89 or \x1a would be
  // swallowed by it.
  const std::string png = "\x89PNG\r\n\x1a\n-png";
  ASSERT_TRUE(writeFileDurably(engine().dataFolder() / "favicons" / "example.org.icon", png));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"domain":"Example.ORG"})",
       json::serialize(json::value(icons::dataUrl("image/png", png)))},
      {R"({"domain":"localhost"})", "null"},
      {R"({"domain":5})", "null"},
      {R"({})", "null"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(call(R"({"method":"favicon.get","args":)" + args + "}"), expected) << args;
  }
  // Neither the cached icon nor the null answers may start a fetch.
  EXPECT_TRUE(iconFetches.empty());
}

// Creating the vault leaves the activity time at T. After 100 seconds the password change must not
// touch it, so it equals now - 100, whereas the unlock moves it to now. If changing the password
// counted as activity, the first comparison would see now.
TEST_F(BridgeTest, UnlockRenewsActivityButChangeDoesNot) {
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  loop.advance(100);
  call(R"({"method":"vault.change","args":{"old":"correct horse","new":"new password"}})");
  EXPECT_EQ(engine().lastActivity(), loop.now() - 100);
  call(R"({"method":"vault.lock"})");
  EXPECT_EQ(call(R"({"method":"vault.unlock","args":{"password":"new password"}})"), "null");
  EXPECT_EQ(engine().lastActivity(), loop.now());
}

TEST_F(BridgeTest, GeneratorArguments) {
  // Returns the generated password's size for the given arguments, which are passed as JSON text.
  const auto length = [&](const std::string& args) {
    const json::value v = json::parse(call(R"({"method":"gen","args":)" + args + "}"));
    return v.as_string().size();
  };
  // A length given as a string is mistyped and falls back to the default of 20, 12 is taken as it
  // is, and 2 is raised to the minimum of 4.
  EXPECT_EQ(length(R"({"length":"12"})"), 20u);
  EXPECT_EQ(length(R"({"length":12})"), 12u);
  EXPECT_EQ(length(R"({"length":2})"), 4u);
  // With the other three sets off and digits left at its default, the password consists of digits,
  // and 0 and 1 don't occur. The length of 64 makes the check meaningful: if 0 and 1 were drawn as
  // often as the rest, both would be missing with a chance of 0.8^64, less than one in a million.
  const std::string digits =
      json::parse(
          call(
              R"({"method":"gen","args":{"length":64,"lower":false,"upper":false,"symbols":false}})"))
          .as_string()
          .c_str();
  EXPECT_EQ(digits.find_first_not_of("23456789"), std::string::npos) << digits;
}

// Needs the word list installed on the system and is skipped, not failed, where it is absent.
TEST_F(BridgeTest, PassphrasesFromTheSystemWordList) {
  if (!std::filesystem::exists(Passphrase::kEffWordList)) {
    GTEST_SKIP() << "needs Debian's diceware package";
  }
  // Splits the passphrase at single spaces. The loop takes what stands before a space and the last
  // word is added after it, so n spaces give n + 1 words. Callers pass " " as `sep` so that the
  // split matches.
  const auto words = [&](const std::string& args) {
    const std::string p(
        json::parse(call(R"({"method":"gen","args":)" + args + "}")).as_string().c_str());
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = p.find(' ', from)) != std::string::npos; from = at + 1) {
      out.push_back(p.substr(from, at - from));
    }
    out.push_back(p.substr(from));
    return out;
  };
  EXPECT_EQ(words(R"({"words":5,"sep":" "})").size(), 5u);
  // One word is too few and is raised to three.
  EXPECT_EQ(words(R"({"words":1,"sep":" "})").size(), 3u);
  const auto caps = words(R"({"words":4,"sep":" ","caps":true})");
  // Stops here on a wrong count, so the loop below can't pass by having no words to look at.
  ASSERT_EQ(caps.size(), 4u);
  // The cast is needed because std::isupper is undefined for a negative char.
  for (const std::string& w : caps) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(w[0])));
}

// The strength hint and the health check: the password goes in, only scores and ids come out.
TEST_F(BridgeTest, PasswordStrengthAndHealthCheck) {
  // A missing password and one sent as a number are both read as "" and rated like the weakest,
  // without an error. 0E0 is how the serializer writes a zero double.
  const std::pair<std::string, std::string> strength[] = {
      {R"({"password":"password"})", R"({"score":0,"bits":0E0,"text":"очень низкая"})"},
      {R"({})", R"({"score":0,"bits":0E0,"text":"очень низкая"})"},
      {R"({"password":12345678})", R"({"score":0,"bits":0E0,"text":"очень низкая"})"},
  };
  for (const auto& [args, expected] : strength) {
    EXPECT_EQ(call(R"({"method":"password.strength","args":)" + args + "}"), expected) << args;
  }
  const json::value strong = json::parse(
      call(R"({"method":"password.strength","args":{"password":"hR4$kL9@wQ2#zX7!mN5^"}})"));
  EXPECT_EQ(strong.at("score"), 4);
  EXPECT_EQ(strong.at("text"), "очень высокая");
  EXPECT_GT(strong.at("bits").as_double(), 80);

  EXPECT_EQ(call(R"({"method":"health.check"})"), "error: Хранилище закрыто");
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  // An open vault without logins gives an empty report; the refusal above is for a closed one.
  EXPECT_EQ(call(R"({"method":"health.check"})"), R"({"logins":0,"weak":[],"reused":[],"old":[]})");
  // Saves a login and returns its id. The password is pasted into the JSON unescaped, so it must
  // not hold a quote or a backslash.
  const auto save = [&](const std::string& pass) {
    return std::string(
        json::parse(call(R"({"method":"item.save","args":{"item":{"t":"login","pass":")" + pass +
                         R"("}}})"))
            .as_string());
  };
  // Two logins with the same password. They are saved from left to right, and the report is
  // expected to name them in that order.
  const std::string a = save("qwerty"), b = save("qwerty");
  const json::value report = json::parse(call(R"({"method":"health.check","args":[]})"));
  // `reused` is a list of groups, one for a shared password, so two logins give one group of two
  // ids and not two entries. Both also count as weak.
  EXPECT_EQ(report.at("reused"), (json::array{json::array{json::value(a), json::value(b)}}));
  EXPECT_EQ(report.at("weak").as_array().size(), 2u);
  EXPECT_EQ(json::serialize(report).find("qwerty"), std::string::npos);
}

TEST_F(BridgeTest, CodesAndItems) {
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  // The text is copied into a std::string before the parsed value, a temporary, goes at the end of
  // the statement.
  const std::string id =
      json::parse(
          call(
              R"({"method":"item.save","args":{"item":{"t":"totp","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}}})"))
          .as_string()
          .c_str();
  const json::value codes = json::parse(call(R"({"method":"totp.codes"})"));
  ASSERT_EQ(codes.as_array().size(), 1u);
  EXPECT_EQ(codes.at(0).at("id").as_string(), id);
  // The item was saved without `digits`, so six is the default. The code itself depends on the
  // time and isn't compared.
  EXPECT_EQ(codes.at(0).at("code").as_string().size(), 6u);
}

// Follows three logins through the trash: a and c are deleted for good, b is restored and has to
// be the one left.
TEST_F(BridgeTest, TrashRestoreAndDeleteForGood) {
  const auto save = [&](const char* title) {
    return std::string(
        json::parse(
            call(std::string(R"({"method":"item.save","args":{"item":{"t":"login","title":")") +
                 title + R"("}}})"))
            .as_string()
            .c_str());
  };
  // Titles of the items in the trash; an item counts as trashed when it has a `trashed` member,
  // whatever its value.
  const auto trashed = [&] {
    std::vector<std::string> out;
    // A named copy, so the items the loop walks over live as long as the loop.
    const json::object snapshot = engine().snapshot();
    for (const json::value& item : snapshot.at("items").as_array()) {
      if (item.as_object().contains("trashed")) out.emplace_back(item.at("title").as_string());
    }
    return out;
  };
  EXPECT_EQ(call(R"({"method":"item.trash","args":{"ids":["x"]}})"), "error: Хранилище закрыто");
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  const std::string a = save("a");
  const std::string b = save("b");
  const std::string c = save("c");
  // Writes ids as a JSON array. `out` starts as "[", so a size above 1 means an id is already
  // there and a comma is due: {a, b} becomes ["a","b"].
  const auto list = [](std::initializer_list<std::string> names) {
    std::string out = "[";
    for (const std::string& n : names) out += (out.size() > 1 ? ",\"" : "\"") + n + "\"";
    return out + "]";
  };
  // The numbers answered count the items changed, so a, b and an unknown id give 2, and a value
  // that is no array gives 0. In the third step substr(1) drops the "[" of c's list to join it to
  // [1,null, and the members that aren't strings are skipped, leaving 1. Restoring an item deleted
  // for good is an error, though trashing an unknown id is not.
  const std::pair<std::string, std::string> steps[] = {
      {R"({"method":"item.trash","args":{"ids":)" + list({a, b, "unknown"}) + "}}", "2"},
      {R"({"method":"item.trash","args":{"ids":"not an array"}})", "0"},
      {R"({"method":"item.trash","args":{"ids":[1,null,)" + list({c}).substr(1) + "}}", "1"},
      {R"({"method":"item.restore","args":{"ids":)" + list({b}) + "}}", "1"},
      {R"({"method":"item.restore","args":{}})", "0"},
      {R"({"method":"item.delete","args":{"ids":)" + list({a, c}) + "}}", "null"},
      {R"({"method":"item.delete","args":{"ids":[]}})", "null"},
      // The undo of a trash that was emptied since.
      {R"({"method":"item.restore","args":{"ids":)" + list({a}) + "}}",
       "error: Запись уже удалена навсегда, восстановить её нельзя"},
  };
  for (const auto& [body, expected] : steps) EXPECT_EQ(call(body), expected) << body;
  EXPECT_TRUE(trashed().empty());
  const json::array items = engine().snapshot().at("items").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("id").as_string(), b);
}

// Starts with a in "Работа/Серверы" and b in no folder, then moves, renames and deletes. Saves
// refused along the way must leave no item behind, as the loop at the end would meet it in the
// wrong folder.
TEST_F(BridgeTest, FoldersAndWhatAnItemHolds) {
  EXPECT_EQ(call(R"({"method":"folder.create","args":{"path":"A"}})"), "error: Хранилище закрыто");
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  const auto save = [&](const char* item) {
    return std::string(
        json::parse(call(std::string(R"({"method":"item.save","args":{"item":)") + item + "}}"))
            .as_string()
            .c_str());
  };
  const std::string a = save(R"({"t":"login","title":"a","folder":"Работа/Серверы"})");
  const std::string b = save(R"({"t":"note","title":"b"})");
  // Renaming "Работа" answers 2 because it takes along a in the subfolder as well as b, which was
  // moved there before. Deleting "Офис/Серверы" then concerns a alone. Both Steam forms yield five
  // digits, though neither link names a number.
  const std::pair<std::string, std::string> steps[] = {
      {R"({"method":"item.save","args":{"item":{"t":"login","folder":"/x"}}})",
       "error: Путь папки не может начинаться или заканчиваться знаком «/»"},
      {R"({"method":"item.save","args":{"item":{"t":"login","fields":[{"name":"PIN"},1]}}})",
       "error: Дополнительные поля должны быть списком объектов с названием и значением"},
      {R"({"method":"item.save","args":{"item":{"t":"login","urls":[null]}}})",
       "error: Адреса сайта должны быть строками"},
      {R"({"method":"item.save","args":{"item":{"t":"login","otp":"otpauth://hotp/x?secret=JBSWY3DP"}}})",
       "error: Одноразовый код логина: это не ссылка otpauth://totp"},
      {R"({"method":"totp.parse","args":{"uri":"steam://jbswy3dp"}})",
       R"({"t":"totp","issuer":"Steam","account":"","secret":"JBSWY3DP","period":30,"algo":"SHA1","digits":5,"encoder":"steam"})"},
      {R"({"method":"totp.parse","args":{"uri":"otpauth://totp/S:me?secret=JBSWY3DP&encoder=steam"}})",
       R"({"t":"totp","issuer":"S","account":"me","secret":"JBSWY3DP","digits":5,"period":30,"algo":"SHA1","encoder":"steam"})"},
      {R"({"method":"totp.fold","args":{"code":"x","login":"y"}})",
       "error: Перенести можно только код в логин"},
      {R"({"method":"folder.create","args":{"path":"Пусто"}})", "null"},
      {R"({"method":"folder.create","args":{}})", "error: Введите имя папки"},
      {R"({"method":"item.move","args":{"ids":[")" + b + R"("],"folder":"Работа"}})", "1"},
      {R"({"method":"item.move","args":{"ids":[")" + b + R"("],"folder":"a//b"}})",
       "error: В пути папки есть пустое имя"},
      {R"({"method":"folder.rename","args":{"from":"Работа","to":"Офис"}})", "2"},
      {R"({"method":"folder.rename","args":{"from":"Офис","to":""}})", "error: Введите имя папки"},
      {R"({"method":"folder.fromtitles"})", "0"},
      {R"({"method":"folder.delete","args":{"path":"Офис/Серверы"}})", "1"},
  };
  for (const auto& [body, expected] : steps) EXPECT_EQ(call(body), expected) << body;
  const json::object snapshot = engine().snapshot();
  // Lists the folder created while empty; "Офис", known from its items, is not in it.
  EXPECT_EQ(json::serialize(snapshot.at("folders")), R"(["Пусто"])");
  for (const json::value& item : snapshot.at("items").as_array()) {
    // Item a went to the trash with its folder and still keeps the path, while b stays in "Офис"
    // untouched.
    const bool first = item.at("id").as_string() == a;
    EXPECT_EQ(item.at("folder").as_string(), first ? "Офис/Серверы" : "Офис");
    EXPECT_EQ(item.as_object().contains("trashed"), first);
  }
}

// The host leaves namedFiles off, so `path` has no effect. The export comes back as text, here
// just the header of an empty vault, and the import sees a missing `text`, which reads as an empty
// file.
TEST_F(BridgeTest, ThePageNamesNoFiles) {
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  const std::filesystem::path named = tmp / "export.csv";
  const std::string args = R"({"path":")" + named.string() + R"("})";
  EXPECT_EQ(call(R"({"method":"csv.export","args":)" + args + "}"),
            R"("name,url,username,password,note\n")");
  EXPECT_EQ(call(R"({"method":"csv.import","args":)" + args + "}"), "error: Пустой файл")
      << "no text given";
  EXPECT_FALSE(std::filesystem::exists(named));
}

TEST_F(BridgeTest, AttachedFiles) {
  call(R"({"method":"vault.create","args":{"password":"correct horse"}})");
  const std::string item(
      json::parse(call(R"({"method":"item.save","args":{"item":{"t":"note","title":"n"}}})"))
          .as_string()
          .c_str());
  // Builds the arguments and the end of the request. `more` must close the arguments with its own
  // "}", because the one added here closes the envelope around them.
  const auto args = [&](const std::string& more) {
    return R"({"item":")" + item + "\"" + more + "}";
  };
  const std::string added =
      call(R"({"method":"file.add","args":)" + args(R"(,"name":"a.txt","data":"aGVsbG8="})"));
  // 24 characters of id and the two quotes around them. An error text would fail here and stop the
  // test before it is parsed as JSON.
  ASSERT_EQ(added.size(), 26u) << added;
  const std::string file = json::parse(added).as_string().c_str();
  // The content comes back from file.get as it was given. A `path` in place of `data` is ignored,
  // so that request is refused like damaged content. file.open is unknown because the host has no
  // openFile. After file.remove the id is answered like one that never existed, so the removal has
  // to come after the steps that use the file.
  const std::pair<std::string, std::string> steps[] = {
      {R"({"method":"file.get","args":)" + args(R"(,"file":")" + file + "\"}"), R"("aGVsbG8=")"},
      {R"({"method":"file.add","args":)" + args(R"(,"name":"b","data":"***"})"),
       "error: Содержимое файла повреждено"},
      {R"({"method":"file.add","args":)" + args(R"(,"name":"b","path":"/etc/hostname"})"),
       "error: Содержимое файла повреждено"},
      {R"({"method":"file.get","args":)" + args(R"(,"file":"nope"})"),
       "error: Вложение не найдено"},
      {R"({"method":"file.open","args":)" + args(R"(,"file":")" + file + "\"}"),
       "error: unknown method"},
      {R"({"method":"file.remove","args":)" + args(R"(,"file":")" + file + "\"}"), "null"},
      {R"({"method":"file.get","args":)" + args(R"(,"file":")" + file + "\"}"),
       "error: Вложение не найдено"},
  };
  for (const auto& [body, expected] : steps) EXPECT_EQ(call(body), expected) << body;
}

}  // namespace
}  // namespace tainik
