/*
 * Takes the engine through signing in, syncing, signing out and looking up icons against an HTTPS
 * server run by the test itself. The fixture registers the routes, and a test steers their answers
 * by setting flags or the header text between calls. What the server is asked goes into one list,
 * which the tests compare along with the engine's snapshot, the stored secrets and the settings. A
 * successful sign-in starts a sync that ends later on the loop, so a test that looks at the sync's
 * result first drains or advances the loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file.hpp"
#include "engine/engine_test_support.hpp"
#include "icons/icon_rules.hpp"
#include "service/auth_key.hpp"
#include "service/testing/test_server.hpp"
#include "vault/vault_test_access.hpp"

namespace tainik {
namespace {

// The engine's account flows against a stand-in service on 127.0.0.1 that answers what each
// test tells it to.
class EngineAccountTest : public EngineTest {
 protected:
  // The certificate is declared before the server, as members are built in declaration order and
  // the server takes it as its argument.
  EngineAccountTest() : certificate(tmp.path()), server(certificate) {
    auto& s = server.server();
    for (const char* path : {"/v1/auth/login", "/v1/auth/register", "/v1/auth/redeem"}) {
      s.Post(path, [this](const httplib::Request& r, httplib::Response& res) {
        // No path here holds a space, so the JSON body is what follows the first one.
        requests.push_back(r.path + " " + r.body);
        res.set_content(R"({"token":"tok","email":"alice"})", "application/json");
      });
    }
    s.Post("/v1/logout", [this](const httplib::Request& r, httplib::Response&) {
      requests.push_back(r.path + " " + r.get_header_value("Authorization"));
    });
    // Serves the sync's pull and also the look at the account's header that a sign-in makes when
    // this device has a vault. A refused token wins over a refused sync when both flags are set.
    s.Get("/v1/sync/vault", [this](const httplib::Request& r, httplib::Response& res) {
      requests.push_back("pull " + r.get_header_value("Authorization"));
      if (refuseToken) {
        res.status = 401;
        return;
      }
      if (refuseSync) {
        res.status = 503;
        return;
      }
      // Without a header the account looks new: no records, and so no other vault to compare ours
      // with.
      res.set_content(header.empty() ? R"({"items":[]})" : header, "application/json");
    });
    // Every other collection is empty.
    s.Get(R"(/v1/sync/(?!vault$)[A-Za-z0-9_-]+)",
          [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"items":[]})", "application/json");
          });
    // A push to any collection succeeds with an empty result list, so no pushed record gets an
    // answer of its own.
    s.Post(R"(/v1/sync/[A-Za-z0-9_-]+)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"results":[]})", "application/json");
    });
    s.Get(R"(/v1/icon/(.+))", [this](const httplib::Request& r, httplib::Response& res) {
      requests.push_back(r.path + " " + r.get_header_value("Authorization"));
      if (r.matches[1] == "example.org") {
        res.set_content(kPng, "image/png");
      } else {
        res.status = 404;
      }
    });
    server.start();
    environment["VAULT_HUB_URL"] = server.url();
    // Unset and empty are both kept as an empty string; the destructor unsets the variable in
    // either case.
    saved = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    // OpenSSL takes its trusted certificates from this variable, which lets the client accept the
    // test's own. It holds for the whole process, hence the restoring in the destructor.
    setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
  }
  ~EngineAccountTest() override {
    if (saved.empty()) {
      unsetenv("SSL_CERT_FILE");
    } else {
      setenv("SSL_CERT_FILE", saved.c_str(), 1);
    }
  }

  // Runs one icon lookup to its end: the answer, or "<no answer>".
  std::optional<std::string> favicon(const std::string& domain) {
    // The outer optional is empty until the callback runs; the inner one is empty when the lookup
    // ended without an icon. Only the first case becomes "<no answer>".
    std::optional<std::optional<std::string>> answer;
    engine().favicon(domain, [&](std::optional<std::string> url) { answer = std::move(url); });
    // The callback writes to a local through a reference, so it has to run before this function
    // returns.
    loop.drain();
    return answer.value_or("<no answer>");
  }

  // Gives the error's text, or an empty string on success. The sync that a success starts may
  // still be under way on return.
  std::string signIn(const std::string& login, const std::string& password,
                     std::optional<std::string> invite, std::optional<std::string> code) {
    return finish(
        [&](auto done) { engine().signIn(login, SecretString(password), invite, code, done); });
  }

  static inline const std::string kPng = "\x89PNG\r\n\x1a\n-png";
  TestCertificate certificate;
  TestHttpsServer server;
  // In order of arrival: sign-ins as path and body, logouts and icon lookups as path and
  // Authorization header, vault pulls as "pull" and that header. Pushes and pulls of other
  // collections leave no entry.
  std::vector<std::string> requests;
  bool refuseSync = false;  // the sync requests answer 503
  std::string header;       // the pull answer holding the account's "_meta" record, if any
  // The vault pull answers 401, which ends the session, unlike the 503 above.
  bool refuseToken = false;
  std::string saved;
};

TEST_F(EngineAccountTest, WhichRequestASignInMakes) {
  // The login is trimmed and lowercased, "  Alice\t" becoming "alice", but the password goes in as
  // typed, with its trailing space.
  EXPECT_EQ(signIn("  Alice\t", "pass word ", std::nullopt, std::nullopt), "");
  ASSERT_FALSE(requests.empty());
  const json::object login = json::parse(requests[0].substr(requests[0].find(' ') + 1)).as_object();
  EXPECT_TRUE(requests[0].starts_with("/v1/auth/login "));
  EXPECT_EQ(login.at("login"), "alice");
  // What is sent is a key derived from the password and the login in its cleaned form; deriving it
  // from the login as typed would give another key.
  EXPECT_EQ(login.at("password"), json::value(Crypto::authKey("alice", "pass word ")));
  EXPECT_EQ(secrets.secrets.at({"Vault.test", "token"}), "tok");
  EXPECT_EQ(settings->string("email"), "alice");
  const json::object s = engine().snapshot();
  EXPECT_EQ(s.at("signedIn"), true);

  requests.clear();
  // The engine asks whether the optional holds a value, not whether its text is empty.
  EXPECT_EQ(signIn("bob", "pw", std::string(""), std::nullopt), "");
  EXPECT_TRUE(requests[0].starts_with("/v1/auth/register ")) << "an empty invite still registers";
  requests.clear();
  EXPECT_EQ(signIn("bob", "pw", std::string("INV"), std::string(" 12 34 ")), "");
  EXPECT_EQ(requests[0], R"(/v1/auth/redeem {"code":"12 34","device":"Linux"})")
      << "the code wins, trimmed, and nothing else is sent";
}

// With a vault on this device, the sign-in compares headers before it keeps anything.
TEST_F(EngineAccountTest, TheAccountsVaultMustBeOurs) {
  created();
  // The blob is itself JSON text inside JSON, hence the escaped quotes. Its salt is not our
  // vault's, and it names no earlier header of ours.
  header = R"({"items":[{"id":"_meta","seq":1,"updated":1,"blob":"{\"v\":1,\"salt\":\"other\",)"
           R"(\"iter\":600000,\"check\":\"x\",\"updated\":1}"}]})";
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt),
            "У аккаунта уже есть другое хранилище. Сотрите хранилище на этом устройстве и "
            "войдите снова");
  EXPECT_EQ(engine().snapshot().at("signedIn"), false);
  // The refusal comes before the token is stored, although the service had already granted one.
  EXPECT_TRUE(secrets.secrets.empty());

  header = R"({"items":[{"id":"_meta","seq":1,"blob":"not a header"}]})";
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "") << "as if there were none";
}

// A device signed out while the password was changed elsewhere finds its own vault under the
// new password: it signs in, relocks for the new password and keeps what it had not sent.
TEST_F(EngineAccountTest, OurVaultUnderANewPasswordIsStillOurs) {
  created();
  const std::string unsent = engine().save(Item{{"t", "note"}, {"title", "unsent"}});
  const Meta ours = *engine().vault.stored().meta;
  Meta changed = Vault::makeMeta("changed elsewhere").meta;
  // One step later than ours, so the sync takes the account's header over the one here.
  changed.updated = ours.updated + 1;
  // Our present header travels beside the changed one; that is the difference from the refused
  // record in the test before.
  const json::object item{
      {"id", "_meta"}, {"seq", 1}, {"updated", 1}, {"blob", encodeAccountHeader(changed, {ours})}};
  header = json::serialize(json::object{{"items", json::array{item}}});

  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  // The sign-in only compares the headers. The new one is taken, and the vault relocked, by the
  // sync that follows.
  loop.drain();
  const json::object s = engine().snapshot();
  EXPECT_EQ(s.at("signedIn"), true);
  EXPECT_EQ(s.at("locked"), true);
  EXPECT_EQ(s.at("sync").at("error"), "Мастер-пароль изменён на другом устройстве: введите новый");
  EXPECT_EQ(engine().vault.stored().meta->salt, changed.salt);
  const auto kept = engine().vault.findEntry(unsent);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(engine().vault.stored().entries[*kept].stale) << "kept for the old password";
}

// While signed in, a change of the master password is made against what the account holds:
// without the hub it is refused, and nothing changes.
TEST_F(EngineAccountTest, APasswordChangeNeedsTheHubWhileSignedIn) {
  created();
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  loop.drain();
  // A copy taken after the first sync has ended, so that a difference found later can come only
  // from the password change.
  const Stored before = engine().vault.stored();
  refuseSync = true;
  EXPECT_EQ(finish([&](auto done) {
              engine().changePassword(SecretString(kMasterPassword), SecretString("new password"),
                                      done);
            }),
            "Нет связи с сервером: мастер-пароль не изменён. Смените его, когда связь появится");
  EXPECT_EQ(engine().vault.stored(), before);
  refuseSync = false;
  EXPECT_EQ(finish([&](auto done) {
              engine().changePassword(SecretString(kMasterPassword), SecretString("new password"),
                                      done);
            }),
            "");
  EXPECT_NE(engine().vault.stored().meta, before.meta);
}

// A version replaced by the account's while the vault was locked gives its password to the
// winner's history at the next unlock, and the page is told.
TEST_F(EngineAccountTest, AMergeIsShownUntilTheNextChange) {
  Vault& v = created().vault;
  const std::string id = engine().save(Item{{"t", "login"}, {"pass", "typed here"}});
  const Entry mine = v.stored().entries[*v.findEntry(id)];
  v.deleteItem(id);
  engine().save(Item{{"t", "login"}, {"id", id}, {"pass", "typed elsewhere"}});
  const Entry theirs = v.stored().entries[*v.findEntry(id)];
  // Puts the first version back in place of the second, marked as having nothing to send, so the
  // account's copy can replace it.
  VaultTestAccess::edit(v, [&](Stored& s) {
    s.entries[*v.findEntry(id)] = mine;
    s.entries[*v.findEntry(id)].dirty = false;
  });
  engine().lock();
  // The second version arrives while the vault is locked. Its text cannot be opened yet, so the
  // notice stays empty until the unlock.
  v.applyRemote("vault", {{id, 2, theirs.updated, false, theirs.blob}}, 2);
  EXPECT_EQ(engine().snapshot().at("sync").at("notice"), "");
  EXPECT_EQ(finish([&](auto done) { engine().unlock(SecretString(kMasterPassword), done); }), "");
  const json::object s = engine().snapshot();
  EXPECT_EQ(s.at("sync").at("notice"),
            "Изменения с другого устройства объединены: прежний пароль в истории");
  const json::value& item = s.at("items").at(0);
  EXPECT_EQ(item.at("pass"), "typed elsewhere");
  EXPECT_EQ(item.at("history").at(0).at("pass"), "typed here");
  // Any save will do: this note has nothing to do with the merged login.
  engine().save(Item{{"t", "note"}});
  EXPECT_EQ(engine().snapshot().at("sync").at("notice"), "");
}

TEST_F(EngineAccountTest, ARefusedRecordIsSaidUntilTheVaultLocks) {
  Vault& v = created().vault;
  const std::string id = engine().save(Item{{"t", "login"}, {"pass", "first"}});
  const Entry first = v.stored().entries[*v.findEntry(id)];
  engine().save(Item{{"t", "login"}, {"id", id}, {"pass", "second"}});
  // Later than the second version, so by time alone the returned first version would win.
  const std::int64_t later = v.stored().entries[*v.findEntry(id)].updated + 1000;
  VaultTestAccess::edit(v, [&](Stored& s) { s.entries[*v.findEntry(id)].dirty = false; });
  engine().lock();
  // The first version back from the account under a later time: checked at the unlock.
  v.applyRemote("vault", {{id, 3, later, false, first.blob}}, 3);
  EXPECT_EQ(finish([&](auto done) { engine().unlock(SecretString(kMasterPassword), done); }), "");
  const json::object s = engine().snapshot();
  EXPECT_EQ(s.at("sync").at("error"),
            "Сервер прислал данные, не прошедшие проверку: их не приняли. Если на другом "
            "устройстве стоит старая версия Тайника, обновите её");
  EXPECT_EQ(s.at("items").at(0).at("pass"), "second");
  engine().lock();
  EXPECT_EQ(engine().snapshot().at("sync").at("error"), "");
}

TEST_F(EngineAccountTest, ASignInTheKeyringDidNotTakeIsNotRemembered) {
  // The keyring now reports a failed store; the sign-in itself still succeeds, with the token held
  // in memory.
  secrets.available = false;
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  loop.drain();
  EXPECT_EQ(engine().snapshot().at("signedIn"), true);
  EXPECT_EQ(engine().snapshot().at("remembered"), false) << "it ends with this process";
  engine().signOut();
  // Signing out sets the flag back, as there is no session left that could be forgotten.
  EXPECT_EQ(engine().snapshot().at("remembered"), true);

  secrets.available = true;
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  loop.drain();
  EXPECT_EQ(engine().snapshot().at("remembered"), true);
}

TEST_F(EngineAccountTest, ARefusedTokenSignsOut) {
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  loop.drain();
  refuseToken = true;
  // The 401 reaches the sync's completion as the "sign in again" error, and that text is what
  // makes the engine sign out.
  engine().sync();
  loop.drain();
  const json::object s = engine().snapshot();
  EXPECT_EQ(s.at("signedIn"), false);
  EXPECT_EQ(s.at("sync").at("state"), "off");
  // Signing out sets the state to "off" but leaves the error text, so the user still sees why.
  EXPECT_EQ(s.at("sync").at("error"), "Нужно войти заново");
  EXPECT_FALSE(settings->value("email"));
  EXPECT_EQ(requests.back(), "/v1/logout Bearer tok") << "the service is told, with the old token";
}

TEST_F(EngineAccountTest, SavesAreSyncedAfterAQuietSpell) {
  created();
  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  // Lets the sync started by the sign-in run first, so its pull is counted in the starting figure.
  loop.advance(1);
  const auto pulls = [&] {
    return std::count_if(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.starts_with("pull"); });
  };
  const auto before = pulls();
  Item item;
  item["t"] = "note";
  // Saves at 0, 1 and 2 seconds, each restarting the two-second delay. At 3 seconds only one has
  // passed since the last save.
  for (int i = 0; i < 3; ++i) {
    engine().save(item);
    loop.advance(1);
  }
  EXPECT_EQ(pulls(), before) << "nothing while edits keep coming";
  // Makes 2.1 seconds since the last save, just over the delay.
  loop.advance(1.1);
  EXPECT_GT(pulls(), before) << "one run, two seconds after the last save";
}

TEST_F(EngineAccountTest, TheServiceIsTheLastSourceOfIconsWhileSignedIn) {
  engine().start();
  const std::filesystem::path folder = engine().dataFolder() / "favicons";
  EXPECT_EQ(favicon("example.org"), std::nullopt);
  EXPECT_EQ(iconFetches,
            (std::vector<std::string>{"https://example.org/favicon.ico", "https://example.org/"}));
  EXPECT_TRUE(requests.empty()) << "signed out, the service is not asked";
  EXPECT_EQ(readFile(folder / "example.org.none"), "");

  EXPECT_EQ(signIn("alice", "pw", std::nullopt, std::nullopt), "");
  loop.drain();
  requests.clear();
  // The empty ".none" file records the earlier miss; it is removed so that the domain is looked up
  // afresh.
  ASSERT_TRUE(std::filesystem::remove(folder / "example.org.none"));
  EXPECT_EQ(favicon("example.org"), icons::dataUrl("image/png", kPng));
  EXPECT_EQ(readFile(folder / "example.org.icon"), kPng);
  EXPECT_EQ(favicon("example.net"), std::nullopt);
  EXPECT_EQ(readFile(folder / "example.net.none"), "") << "a 404 is no icon";
  EXPECT_EQ(requests, (std::vector<std::string>{"/v1/icon/example.org Bearer tok",
                                                "/v1/icon/example.net Bearer tok"}));
}

}  // namespace
}  // namespace tainik
