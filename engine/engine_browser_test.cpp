// The extension's protocol end to end over the in-memory socket: a client of our own plays the
// extension, the engine serves it as tainik and tainik-bridge do.
#include <gtest/gtest.h>

#include "base/file.hpp"
#include "browser/testing/browser_client.hpp"
#include "engine/engine_test_support.hpp"
#include "tools/totp.hpp"

namespace tainik {
namespace {

using ConnectionId = LocalServer::ConnectionId;

// Each test gets an engine from serving(), connects a test client to the in-memory socket and
// talks to the engine in frames. A request goes through send(), which delivers the bytes, drains
// the loop so that the work they set off is done, and takes the frames waiting on that connection;
// call() adds the opening of the one sealed answer. Questions to the user do not come as frames:
// they are read from the engine's snapshot with requests() and closed with answerBrowser(), after
// which the browser's answer has to be taken from the socket.
class BrowserProtocolTest : public EngineTest {
 protected:
  // The socket's path is built under this directory, so it has to be set before a test body first
  // asks for the engine. OffWhenTheSettingIsOff expects runtime/tainik/browser.sock inside the
  // temporary directory.
  BrowserProtocolTest() { environment["XDG_RUNTIME_DIR"] = (tmp.path() / "runtime").string(); }

  // The counter is hooked in before the setting goes on, so no question can come up uncounted. The
  // loop is drained before the check that the socket listens.
  Engine& serving() {
    Engine& e = created();
    e.present = [this] { ++presented; };
    e.set("browser", true);
    loop.drain();
    EXPECT_TRUE(browserSocket.listening());
    return e;
  }

  // A host connected and keyed: change-public-keys done.
  ConnectionId connect(BrowserTestClient& client) {
    const ConnectionId id = browserSocket.connect();
    const auto answers = send(id, client.changePublicKeys());
    EXPECT_EQ(answers.size(), 1u);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and this return keeps answers[0] from reading an empty vector.
    if (answers.empty()) return id;
    EXPECT_EQ(stringMember(answers[0], "success"), "true");
    // The answer carries the request's nonce plus one, which ties it to this very request.
    EXPECT_EQ(stringMember(answers[0], "nonce"),
              NaclBox::encode(NaclBox::increment(client.lastNonce)));
    // Later requests are sealed for the key taken here. A client that skips the exchange has to be
    // given some key by hand, as RefusesWhatIsNotTheProtocol does.
    EXPECT_TRUE(client.keyFrom(answers[0]));
    return id;
  }
  // Returns whatever waits on the connection, signals and earlier frames not yet taken included. A
  // test that counts answers must therefore take leftovers first.
  std::vector<json::object> send(ConnectionId id, const std::string& bytes) {
    browserSocket.deliver(id, bytes);
    loop.drain();
    return BrowserTestClient::frames(browserSocket.take(id));
  }
  // Sends a frame and opens its one answer; the signals sent on the way are left out.
  json::object call(ConnectionId id, BrowserTestClient& client, const std::string& bytes) {
    auto answers = send(id, bytes);
    // Locking and unlocking send signals of their own accord, and these may share the batch with
    // the answer. at() throws on a frame without an action.
    std::erase_if(answers, [](const json::object& a) {
      return a.at("action") == "database-locked" || a.at("action") == "database-unlocked";
    });
    // A wrong number of answers becomes an object without the expected members, so the caller's
    // check fails on it; with no answer at all it reads "answers: 0".
    if (answers.size() != 1) return {{"bad", "answers: " + std::to_string(answers.size())}};
    return client.open(answers[0]);
  }
  json::array requests() { return engine().snapshot().at("browser").at("requests").as_array(); }
  // The position is looked up in a fresh snapshot on each call. Once a question is answered the
  // ones after it move up, so an id needed later has to be kept, not its index.
  std::string requestId(std::size_t n = 0) {
    return std::string(requests().at(n).at("id").as_string());
  }

  // A browser allowed under `name`, its session proved.
  ConnectionId associated(BrowserTestClient& client, const std::string& name = "Firefox") {
    const ConnectionId id = connect(client);
    const int before = presented;
    EXPECT_TRUE(send(id, client.associate()).empty()) << "answered before the user";
    std::string asked;
    // Chosen by kind, since access questions of another browser may be waiting too, as they are
    // when Chromium joins in LoginsOfTheSiteAfterTheUserAllowsThem.
    for (const json::value& r : requests()) {
      if (r.at("kind") == "associate") asked = std::string(r.at("id").as_string());
    }
    EXPECT_FALSE(asked.empty());
    EXPECT_GT(presented, before);
    engine().answerBrowser(asked, true, name, false);
    loop.drain();
    // The user's answer, not a new request, releases the frame, so it is taken from the socket
    // directly.
    const auto answers = BrowserTestClient::frames(browserSocket.take(id));
    EXPECT_EQ(answers.size(), 1u);
    if (!answers.empty()) {
      const json::object inner = client.open(answers[0]);
      // The association goes by the name the user gave it; test-associate later has to send the
      // same name back as its id.
      EXPECT_EQ(stringMember(inner, "id"), name) << json::serialize(inner);
      EXPECT_EQ(stringMember(inner, "success"), "true");
    }
    return id;
  }
  // Returns the item's id, which the protocol shows as the entry's uuid. The default user "alice"
  // also matters to the one-time code test, where a separate item is matched to the login.
  std::string saveLogin(const std::string& url, const std::string& user = "alice",
                        const std::string& pass = "pw-1") {
    return engine().save(
        Item{{"t", "login"}, {"title", url}, {"url", url}, {"user", user}, {"pass", pass}});
  }
  // Fits only requests that are answered at once. Where the user has to be asked first, call()
  // would find no answer, so those tests use send() and check that it returns nothing.
  json::object getLogins(ConnectionId id, BrowserTestClient& c, const std::string& url) {
    return call(id, c, c.request("get-logins", {{"url", url}, {"keys", json::array()}}));
  }

  // Counts the engine's calls to present, so associated() can check that a new question brings the
  // app forward.
  int presented = 0;
};

// The hash has to come back the same after a lock, an unlock and a password change, while a locked
// vault answers with error 1 instead. The lock and unlock signals are taken in between, so each
// check sees just its own frame.
TEST_F(BrowserProtocolTest, HashIsStableAndOnlyWhileUnlocked) {
  Engine& e = serving();
  BrowserTestClient client;
  const ConnectionId id = connect(client);
  const json::object first = call(id, client, client.request("get-databasehash", {}));
  const std::string hash(stringMember(first, "hash").value_or(""));
  EXPECT_EQ(hash.size(), 64u) << json::serialize(first);
  EXPECT_EQ(stringMember(first, "version"), BrowserServer::kVersion);

  e.lock();
  loop.drain();
  EXPECT_EQ(BrowserTestClient::frames(browserSocket.take(id)).at(0).at("action"),
            "database-locked");
  EXPECT_EQ(call(id, client, client.request("get-databasehash", {})).at("errorCode"), "1");
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  EXPECT_EQ(BrowserTestClient::frames(browserSocket.take(id)).at(0).at("action"),
            "database-unlocked");
  EXPECT_EQ(stringMember(call(id, client, client.request("get-databasehash", {})), "hash"), hash);
  // A password change keeps it too: the browsers' associations are filed under it.
  EXPECT_EQ(finish([&](auto done) { e.changePassword(kMasterPassword, "another horse", done); }),
            "");
  EXPECT_EQ(stringMember(call(id, client, client.request("get-databasehash", {})), "hash"), hash);
}

TEST_F(BrowserProtocolTest, AssociationIsAskedKeptSealedAndForgotten) {
  Engine& e = serving();
  BrowserTestClient client;
  const ConnectionId id = associated(client, "Firefox дома");
  const json::object browser = e.snapshot().at("browser").as_object();
  EXPECT_TRUE(browser.at("requests").as_array().empty());
  ASSERT_EQ(browser.at("clients").as_array().size(), 1u);
  const json::object listed = browser.at("clients").as_array()[0].as_object();
  EXPECT_EQ(listed.at("name"), "Firefox дома");
  EXPECT_TRUE(listed.at("added").is_int64() && listed.at("used").is_int64());
  // Sealed in the vault: neither its name nor its key is in the file in the clear.
  const std::string file = readFile(e.vault.file()).value_or("");
  EXPECT_EQ(file.find(client.idKey()), std::string::npos);
  EXPECT_EQ(file.find("Firefox"), std::string::npos);

  // A new session of the same browser proves itself.
  BrowserTestClient again = client;
  // The copy keeps the identification key the association was made with; only the session's key
  // pair is new, as after a browser restart.
  again.mine = NaclBox::KeyPair::make();
  const ConnectionId later = connect(again);
  const json::object proved =
      call(later, again,
           again.request("test-associate", {{"id", "Firefox дома"}, {"key", client.idKey()}}));
  EXPECT_EQ(stringMember(proved, "success"), "true") << json::serialize(proved);
  // The right name with a key that was never associated: the name alone proves nothing, and the
  // answer is error 8.
  const std::string otherKey = NaclBox::encode(NaclBox::KeyPair::make().publicKey);
  EXPECT_EQ(call(later, again,
                 again.request("test-associate", {{"id", "Firefox дома"}, {"key", otherKey}}))
                .at("errorCode"),
            "8");

  // Forgotten, it gets nothing more, also in a session that proved itself before.
  e.forgetBrowser(std::string(listed.at("id").as_string()));
  EXPECT_TRUE(e.snapshot().at("browser").at("clients").as_array().empty());
  // Asked on the first connection, which is still open and was proved when the association was
  // made.
  EXPECT_EQ(call(id, client, client.request("generate-password", {})).at("errorCode"), "8");
  EXPECT_EQ(getLogins(id, client, "https://example.com/").at("errorCode"), "8");

  // Refused: the protocol's "denied".
  BrowserTestClient other;
  const ConnectionId third = connect(other);
  send(third, other.associate());
  e.answerBrowser(requestId(), false, "", false);
  loop.drain();
  EXPECT_EQ(other.open(BrowserTestClient::frames(browserSocket.take(third)).at(0)).at("errorCode"),
            "6");
  // An id that matches no open question throws instead of being ignored. ADD_FAILURE is reached
  // only if nothing was thrown, and the catch checks the text meant for the user.
  try {
    e.answerBrowser("b999", true, "", false);
    ADD_FAILURE() << "an answer to no request was taken";
  } catch (const VaultError& refused) {
    EXPECT_EQ(refused.message(), "Запрос уже закрыт");
  }
}

TEST_F(BrowserProtocolTest, LoginsOfTheSiteAfterTheUserAllowsThem) {
  Engine& e = serving();
  const std::string parent = saveLogin("https://example.com");
  const std::string same = saveLogin("https://www.example.com/login", "bob", "pw-2");
  // This host merely begins with the site's name; its domain is evil.net, so it must not be among
  // the questions.
  saveLogin("https://example.com.evil.net");
  const std::string plain = saveLogin("http://www.example.com");  // taken to https: offered
  const std::string trashed = saveLogin("https://www.example.com/old");
  e.trash({trashed});
  BrowserTestClient client;
  const ConnectionId id = associated(client);

  // Three questions, one per login, and nothing until they are answered.
  EXPECT_TRUE(
      send(id, client.request("get-logins", {{"url", "https://www.example.com/a"}})).empty());
  json::array asked = requests();
  // Five logins are saved; the look-alike host and the trashed one fall out, which leaves same,
  // plain and parent.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].at("kind"), "access");
  EXPECT_EQ(asked[0].at("site"), "www.example.com");
  EXPECT_EQ(asked[0].at("item").as_string(), same);  // its very host first
  EXPECT_EQ(asked[0].at("client"), "Firefox");
  // The ids come from the copy in asked, so they stay right while answered questions leave the
  // engine's list. One is allowed and remembered, one allowed without being remembered, one
  // refused. The browser gets a single answer with the two allowed logins.
  e.answerBrowser(std::string(asked[0].at("id").as_string()), true, "", true);
  e.answerBrowser(std::string(asked[1].at("id").as_string()), true, "", false);
  e.answerBrowser(std::string(asked[2].at("id").as_string()), false, "", false);
  loop.drain();
  json::object answer = client.open(BrowserTestClient::frames(browserSocket.take(id)).at(0));
  EXPECT_EQ(stringMember(answer, "count"), "2") << json::serialize(answer);
  const json::array& entries = answer.at("entries").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("uuid").as_string(), same);
  EXPECT_EQ(entries[0].at("login"), "bob");
  EXPECT_EQ(entries[0].at("password"), "pw-2");
  EXPECT_EQ(entries[1].at("uuid").as_string(), plain);
  EXPECT_EQ(asked[2].at("item").as_string(), parent);  // refused, this time
  // "Запомнить" is kept in the item, sealed and synced with it.
  EXPECT_EQ(json::serialize(e.vault.item(same)->at("browser")),
            R"({"allow":["www.example.com"],"deny":[]})");

  // Asked again: answered at once, the same way.
  EXPECT_EQ(stringMember(getLogins(id, client, "https://www.example.com/"), "count"), "2");
  EXPECT_TRUE(requests().empty());
  // Locking forgets what was not remembered, and a locked vault gives nothing.
  e.lock();
  loop.drain();
  browserSocket.take(id);
  EXPECT_EQ(getLogins(id, client, "https://www.example.com/").at("errorCode"), "1");
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  // Drops the unlock signal. send() does not filter signals, so the signal would come back below
  // and break the check that nothing is answered yet.
  browserSocket.take(id);
  EXPECT_TRUE(
      send(id, client.request("get-logins", {{"url", "https://www.example.com/"}})).empty());
  // The login allowed without being remembered and the refused one are both asked about anew.
  EXPECT_EQ(requests().size(), 2u);  // the remembered one is not asked again

  // Another site gets nothing, and is not even asked about.
  BrowserTestClient two;
  const ConnectionId second = associated(two, "Chromium");
  // Error 15 means no logins for this site. example.co shows that sharing the beginning of a name
  // with example.com is not enough.
  EXPECT_EQ(getLogins(second, two, "https://evil.org/").at("errorCode"), "15");
  EXPECT_EQ(getLogins(second, two, "https://example.co/").at("errorCode"), "15");
  EXPECT_EQ(requests().size(), 2u);
  // A question two browsers wait for stays while one of them does.
  send(second, two.request("get-logins", {{"url", "https://www.example.com/"}}));
  // The second browser asks about the same site and the same two logins, so it joins the open
  // questions instead of adding its own.
  EXPECT_EQ(requests().size(), 2u);
  browserSocket.hangUp(id);
  EXPECT_EQ(requests().size(), 2u);
  // Index 0 twice: the first answer closes its question and the other one moves to the front.
  e.answerBrowser(requestId(0), true, "", false);
  e.answerBrowser(requestId(0), true, "", false);
  loop.drain();
  const auto late = BrowserTestClient::frames(browserSocket.take(second));
  ASSERT_EQ(late.size(), 1u);
  // The remembered login plus the two just allowed. The answer reaches the browser that is still
  // connected.
  EXPECT_EQ(stringMember(two.open(late[0]), "count"), "3");
  // The page's host going away drops its questions.
  send(second, two.request("get-logins", {{"url", "https://mail.example.com/"}}));
  EXPECT_EQ(requests().size(), 3u);  // another site: asked afresh, whatever www.example.com has
  browserSocket.hangUp(second);
  EXPECT_TRUE(requests().empty());
}

TEST_F(BrowserProtocolTest, AQuestionWaitingWhenTheVaultLocksIsRefused) {
  Engine& e = serving();
  saveLogin("https://example.com");
  BrowserTestClient client;
  const ConnectionId id = associated(client);
  send(id, client.request("get-logins", {{"url", "https://example.com/"}}));
  ASSERT_EQ(requests().size(), 1u);
  e.start();
  // Auto-lock comes as the question waits: a fill is no activity until the user answers.
  loop.advance(6 * 60);
  EXPECT_TRUE(e.vault.locked());
  EXPECT_TRUE(requests().empty());
  const auto answers = BrowserTestClient::frames(browserSocket.take(id));
  // The lock signal may come in the same batch, so only a lower bound is checked, but the refusal
  // has to be the first frame.
  ASSERT_GE(answers.size(), 1u);
  EXPECT_EQ(client.open(answers[0]).at("errorCode"), "1");
}

TEST_F(BrowserProtocolTest, TheIndexMadeOnAWorkerIsNotUsedOnceTheVaultHasLocked) {
  Engine& e = serving();
  const std::string first = saveLogin("https://example.com");
  BrowserTestClient client;
  const ConnectionId id = associated(client);
  // Asked before the loop gets to the worker that files the logins: the request waits.
  browserSocket.deliver(id, client.request("get-logins", {{"url", "https://example.com/"}}));
  EXPECT_TRUE(browserSocket.take(id).empty());
  e.lock();  // and the vault locks before the index comes back
  auto answers = BrowserTestClient::frames(browserSocket.take(id));
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(client.open(answers[0]).at("errorCode"), "1");
  // Now the worker's result arrives, with the vault already locked. The requests after the unlock
  // show that logins are still found correctly.
  loop.drain();
  EXPECT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  // A login added while locked is no concern; one saved now is found, and so is an edit.
  saveLogin("https://www.example.com");
  browserSocket.take(id);
  EXPECT_TRUE(send(id, client.request("get-logins", {{"url", "https://example.com/"}})).empty());
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0].at("item").as_string(), first);
  // A copy of the stored item with its id set, so that save() replaces the login instead of adding
  // another.
  Item moved = *e.vault.item(first);
  moved["id"] = first;
  moved["url"] = "https://elsewhere.org";
  e.save(moved);
  send(id, client.request("get-logins", {{"url", "https://elsewhere.org/"}}));
  // The newest question is the last one. It names the edited login, so the lookup follows the new
  // address.
  EXPECT_EQ(requests().back().at("item").as_string(), first);
}

TEST_F(BrowserProtocolTest, SavesNewLoginsAndUpdatesWithHistory) {
  Engine& e = serving();
  // A note is enough to make the groups: they come from the items' folders, and "Работа/Серверы"
  // turns into a group with a child group.
  e.save(Item{{"t", "note"}, {"title", "n"}, {"folder", "Работа/Серверы"}});
  BrowserTestClient client;
  const ConnectionId id = associated(client);

  const json::object groups = call(id, client, client.request("get-database-groups", {}));
  const json::object& root = groups.at("groups").at("groups").as_array().at(0).as_object();
  const json::object& work = root.at("children").as_array().at(0).as_object();
  EXPECT_EQ(work.at("name"), "Работа");
  const json::object& servers = work.at("children").as_array().at(0).as_object();
  EXPECT_EQ(servers.at("name"), "Серверы");
  const json::object made =
      call(id, client, client.request("create-new-group", {{"groupName", "Личное/Банки"}}));
  // The whole path is asked for, but the answer names only its last part. The uuid that comes with
  // it is what set-login passes on below.
  EXPECT_EQ(made.at("name"), "Банки");

  // Moves the clock past the last activity; with no time gone by, the comparison of lastActivity()
  // with now() could not hold.
  loop.advance(10);
  const json::object saved =
      call(id, client,
           client.request("set-login", {{"url", "https://www.shop.example/login?token=secret"},
                                        {"submitUrl", "https://www.shop.example/login"},
                                        {"login", "carol"},
                                        {"password", "first"},
                                        {"uuid", ""},
                                        {"group", "Банки"},
                                        {"groupUuid", made.at("uuid")}}));
  EXPECT_EQ(stringMember(saved, "error"), "success") << json::serialize(saved);
  EXPECT_LT(e.lastActivity(), loop.now()) << "a save asked by the browser is no activity";
  std::string id1;
  // The new item is found by its user name, which no other item here has.
  for (const Item& item : e.vault.list()) {
    if (stringMember(item, "user") == "carol") id1 = std::string(item.at("id").as_string());
  }
  ASSERT_FALSE(id1.empty());
  const Item& made1 = *e.vault.item(id1);
  EXPECT_EQ(made1.at("title"), "shop.example");
  EXPECT_EQ(made1.at("url"), "https://www.shop.example");
  EXPECT_EQ(made1.at("pass"), "first");
  EXPECT_EQ(made1.at("folder"), "Личное/Банки");

  // Saved from this site, it is the site's without a question; and it may be updated from it.
  EXPECT_EQ(stringMember(getLogins(id, client, "https://www.shop.example/"), "count"), "1");
  // A uuid makes this an update of that login: the password is replaced and the earlier one goes
  // to the history.
  const json::object updated =
      call(id, client,
           client.request("set-login", {{"url", "https://www.shop.example/"},
                                        {"login", "carol"},
                                        {"password", "second"},
                                        {"uuid", id1}}));
  EXPECT_EQ(stringMember(updated, "error"), "success");
  EXPECT_EQ(e.vault.item(id1)->at("pass"), "second");
  EXPECT_EQ(e.vault.item(id1)->at("history").as_array().at(0).at("pass"), "first");
  // Not from another site.
  EXPECT_EQ(call(id, client,
                 client.request("set-login", {{"url", "https://evil.example/"},
                                              {"login", "x"},
                                              {"password", "stolen"},
                                              {"uuid", id1}}))
                .at("errorCode"),
            "6");
  // The refused update must have left the password as it was.
  EXPECT_EQ(e.vault.item(id1)->at("pass"), "second");

  const json::object generated = call(id, client, client.request("generate-password", {}));
  EXPECT_EQ(stringMember(generated, "password").value_or("").size(), 20u);
}

TEST_F(BrowserProtocolTest, GivesTheLiveCodeOfALoginsOneTimeCode) {
  Engine& e = serving();
  const std::string linked = e.save(Item{{"t", "login"},
                                         {"title", "Git"},
                                         {"url", "https://git.example"},
                                         {"user", "u"},
                                         {"pass", "p"},
                                         {"otp", "otpauth://totp/Git:u?secret=JBFHX9CSUMMI2IFV"}});
  const std::string named = saveLogin("https://code.example");
  // The login above has no code of its own. This separate item supplies it: the issuer "code" goes
  // with the host code.example, and the account "alice" with the login's user.
  e.save(Item{{"t", "totp"},
              {"issuer", "code"},
              {"account", "alice"},
              {"secret", "GEZDGNBVGY3TQOJQ"},
              {"digits", 6},
              {"period", 30},
              {"algo", "SHA1"}});
  BrowserTestClient client;
  const ConnectionId id = associated(client);
  // Not of a login this session was not given.
  EXPECT_EQ(call(id, client, client.request("get-totp", {{"uuid", linked}})).at("errorCode"), "6");
  for (const auto& [url, uuid, secret] :
       {std::tuple{"https://git.example/", linked, "JBFHX9CSUMMI2IFV"},
        std::tuple{"https://code.example/", named, "GEZDGNBVGY3TQOJQ"}}) {
    // get-totp works only for a login this session was given, so each one is asked for and allowed
    // first. The get-logins answer is then taken, or call() would count two frames.
    send(id, client.request("get-logins", {{"url", url}}));
    e.answerBrowser(requestId(), true, "", true);
    loop.drain();
    browserSocket.take(id);
    const json::object code = call(id, client, client.request("get-totp", {{"uuid", uuid}}));
    // The expected code is computed for the loop's clock, which moves only by advance(). The
    // otpauth link names no digits, period or algorithm, so the usual 6, 30 and SHA1 have to apply
    // to it.
    EXPECT_EQ(stringMember(code, "totp"), TOTP::code(secret, 6, 30, "SHA1", loop.now())) << url;
  }
}

TEST_F(BrowserProtocolTest, LockDatabaseLocksAndTellsEveryBrowser) {
  Engine& e = serving();
  BrowserTestClient client, watcher;
  const ConnectionId id = associated(client);
  // Keys were exchanged but no association was made, and this browser is told of the lock all the
  // same.
  const ConnectionId other = connect(watcher);
  // Error 1, the locked vault's code, is the answer to a lock that worked.
  EXPECT_EQ(call(id, client, client.request("lock-database", {})).at("errorCode"), "1");
  EXPECT_TRUE(e.vault.locked());
  EXPECT_EQ(BrowserTestClient::frames(browserSocket.take(other)).at(0).at("action"),
            "database-locked");
}

// Every refusal: the protocol's error, or the connection closed; the app serves on.
TEST_F(BrowserProtocolTest, RefusesWhatIsNotTheProtocol) {
  serving();
  saveLogin("https://example.com");
  BrowserTestClient client;
  const ConnectionId id = associated(client);
  // Reads the code from the outer frame without opening it. An answer without a code there, such
  // as a sealed success, gives "none".
  const auto errorOf = [&](ConnectionId on, const std::string& bytes) {
    const auto answers = send(on, bytes);
    return answers.size() == 1 ? std::string(stringMember(answers[0], "errorCode").value_or("none"))
                               : "answers: " + std::to_string(answers.size());
  };
  // Before any key exchange.
  BrowserTestClient fresh;
  // Any key will do: it only lets the client seal a request, while the engine has no session for
  // it yet.
  fresh.server = NaclBox::KeyPair::make().publicKey;
  const ConnectionId early = browserSocket.connect();
  EXPECT_EQ(errorOf(early, fresh.request("get-databasehash", {})), "3");
  EXPECT_EQ(errorOf(early, fresh.request("get-logins", {{"url", "https://example.com"}})), "3");

  // A box that does not open: sealed for another key, or garbled.
  BrowserTestClient stranger = client;
  // The client id stays the known one, so the session is found and the request fails at the box,
  // with error 4 and not 3.
  stranger.mine = NaclBox::KeyPair::make();
  EXPECT_EQ(errorOf(id, stranger.request("get-databasehash", {})), "4");
  json::object garbled{{"action", "get-databasehash"},
                       {"message", "bm90IGEgYm94"},
                       {"nonce", NaclBox::encode(NaclBox::Nonce{1})},
                       {"clientID", client.clientIdText()}};
  EXPECT_EQ(errorOf(id, BrowserTestClient::frame(garbled)), "4");
  // A nonce used again: the very request replayed.
  const std::string request = client.request("get-databasehash", {});
  // The first sending has to succeed, so that the nonce is the only thing wrong with the second.
  EXPECT_EQ(errorOf(id, request), "none");
  EXPECT_EQ(errorOf(id, request), "4");
  // Wrong types and missing parts.
  garbled["nonce"] = 12;
  EXPECT_EQ(errorOf(id, BrowserTestClient::frame(garbled)), "0");
  // Each frame made by hand gets a nonce of its own, 1 to 4, so that none is refused as a replay
  // instead of for the fault being tested.
  garbled["nonce"] = NaclBox::encode(NaclBox::Nonce{2});
  garbled["message"] = "";
  EXPECT_EQ(errorOf(id, BrowserTestClient::frame(garbled)), "13");
  garbled["clientID"] = "someone else";
  garbled["nonce"] = NaclBox::encode(NaclBox::Nonce{3});
  EXPECT_EQ(errorOf(id, BrowserTestClient::frame(garbled)), "3");
  EXPECT_EQ(errorOf(id, client.request("no-such-action", {})), "12");
  EXPECT_EQ(errorOf(id, client.request("get-logins", {{"url", 5}})), "14");
  // The address is a proper string, so this is not error 14 as for the number above; it is simply
  // no site that could have logins.
  EXPECT_EQ(errorOf(id, client.request("get-logins", {{"url", "file:///etc/passwd"}})), "15");
  // Inner and outer actions disagree.
  json::object inner{{"action", "lock-database"}};
  // Sealed with the right keys, so the box opens and only the differing actions are left to
  // refuse.
  json::object outer{{"action", "get-databasehash"},
                     {"message", NaclBox::seal(json::serialize(inner), NaclBox::Nonce{4},
                                               client.server, client.mine.secretKey)},
                     {"nonce", NaclBox::encode(NaclBox::Nonce{4})},
                     {"clientID", client.clientIdText()}};
  EXPECT_EQ(errorOf(id, BrowserTestClient::frame(outer)), "12");
  // An association that was never made gets no logins, whatever keys it lists.
  BrowserTestClient unknown;
  const ConnectionId unassociated = connect(unknown);
  EXPECT_EQ(errorOf(unassociated,
                    unknown.request("get-logins",
                                    {{"url", "https://example.com/"},
                                     {"keys", json::array{json::object{
                                                  {"id", "Firefox"}, {"key", unknown.idKey()}}}}})),
            "8");
  EXPECT_TRUE(requests().empty());

  // Not the protocol at all: the connection goes.
  for (const std::string& bytes :
       {BrowserTestClient::frame({{"action", 7}}), std::string("\x05\0\0\0{oops", 9),
        std::string("\xff\xff\xff\x7f", 4)}) {
    // A new connection for each, so the associated one stays open for the last check.
    const ConnectionId c = browserSocket.connect();
    browserSocket.deliver(c, bytes);
    EXPECT_FALSE(browserSocket.open(c));
  }
  // And the app serves on.
  EXPECT_EQ(stringMember(call(id, client, client.request("get-databasehash", {})), "success"),
            "true");
}

TEST_F(BrowserProtocolTest, OffWhenTheSettingIsOff) {
  Engine& e = serving();
  EXPECT_EQ(browserSocket.path, tmp.path() / "runtime" / "tainik" / "browser.sock");
  e.set("browser", false);
  // Checked without draining the loop: the socket has to close within set() itself.
  EXPECT_FALSE(browserSocket.listening());
  EXPECT_FALSE(e.snapshot().at("browser").at("enabled").as_bool());
}

}  // namespace
}  // namespace tainik
