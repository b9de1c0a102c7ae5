// The page's unsaved edit outlives a lock it had no say in, and the master password check.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

// Sets no id, so saving the result adds a new item. A test that wants an edit puts the id in
// itself.
Item login(const std::string& title, const std::string& pass) {
  Item item;
  item["t"] = "login";
  item["title"] = title;
  item["pass"] = pass;
  return item;
}

// The pointer leads into the vector passed in and is good only while that lives. On a temporary,
// as in the new item test, it can only be compared with null.
const Item* find(const std::vector<Item>& items, const std::string& id) {
  for (const Item& item : items) {
    if (item.at("id").as_string() == id) return &item;
  }
  return nullptr;
}

json::value lockSavedOf(Engine& e) { return e.snapshot().at("lockSaved"); }

TEST_F(EngineTest, EveryLockSavesTheDraftAsAnEdit) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> lock;
  };
  const std::vector<Case> cases{
      {"auto-lock",
       [this](Engine&) {
         loop.advance(61);
         loop.advance(15);  // the first tick past the minute
       }},
      {"screen lock", [this](Engine&) { signals.emit(SessionEvent::kScreenLocked); }},
      {"tray or hidden window", [](Engine& e) { e.lock(); }},
  };
  Engine& e = created();
  e.start();
  e.set("autolock", 1);
  const std::string id = e.save(login("Почта", "old-pass"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends locked, so all but the first have to unlock here.
    if (e.vault.locked()) {
      ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
    }
    // Restarts the idle time, so the auto-lock case measures its minute from this point.
    e.touch();
    Item draft = login("Почта", std::string("typed-") + c.name);
    // With the id of the stored item the draft replaces it on saving; without one there would be
    // two items.
    draft["id"] = id;
    e.keepDraft(draft);
    c.lock(e);
    ASSERT_TRUE(e.vault.locked());
    EXPECT_EQ(lockSavedOf(e), json::parse(R"({"id":")" + id + R"("})"));

    ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
    EXPECT_EQ(lockSavedOf(e).at("id"), json::value(id)) << "the page reads it after the unlock";
    const std::vector<Item> items = e.vault.list();
    ASSERT_EQ(items.size(), 1u) << "the edit replaced the item, no copy";
    const Item* saved = find(items, id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->at("pass"), json::value(std::string("typed-") + c.name));
    EXPECT_FALSE(saved->at("history").as_array().empty()) << "the earlier password is kept";

    // The page has shown it: handing over the next draft (or none) ends the notice.
    e.keepDraft(std::nullopt);
    EXPECT_TRUE(lockSavedOf(e).is_null());
    e.lock();
    EXPECT_TRUE(lockSavedOf(e).is_null()) << "a lock without a draft saves nothing";
  }
}

TEST_F(EngineTest, ADraftOfANewItemIsAddedAndARefusedOneSaysWhy) {
  Engine& e = created();
  e.keepDraft(login("Новая", "p"));
  e.lock();
  const json::value saved = lockSavedOf(e);
  ASSERT_TRUE(saved.at("id").is_string());
  ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  ASSERT_NE(find(e.vault.list(), std::string(saved.at("id").as_string())), nullptr);

  // The vault refuses this kind of item while locking. The lock goes ahead, the draft is lost, and
  // the notice carries a null id with the reason.
  Item unknown;
  unknown["t"] = "card";
  e.keepDraft(unknown);
  e.lock();
  EXPECT_EQ(lockSavedOf(e), json::parse(R"({"id":null,"error":"Неизвестный тип записи"})"));

  // Locked, a draft could not be saved: it is not kept, and the notice stays for the page.
  e.keepDraft(login("Поздно", "p"));
  EXPECT_FALSE(lockSavedOf(e).is_null());
  ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  e.keepDraft(std::nullopt);
  e.lock();
  EXPECT_TRUE(lockSavedOf(e).is_null());
  ASSERT_EQ(finish([&](auto done) { e.unlock(kMasterPassword, done); }), "");
  // Only the first draft became an item; the refused one and the one handed over while locked left
  // nothing behind.
  EXPECT_EQ(e.vault.list().size(), 1u);
}

TEST_F(EngineTest, ChecksTheMasterPasswordOnAWorker) {
  Engine& e = engine();
  // The callback writes to a local by reference, so the loop is drained before that local goes
  // away. A callback that never ran shows as "<no answer>", and a failure as its text.
  const auto check = [&](const std::string& password) {
    std::optional<std::string> answer;
    e.checkPassword(SecretString(password), [&](Outcome<bool> outcome) {
      try {
        answer = outcome.get() ? "true" : "false";
      } catch (const VaultError& error) {
        answer = error.what();
      }
    });
    loop.drain();
    return answer.value_or("<no answer>");
  };
  // No vault is open yet, so the check fails with an error, which is a different answer from
  // "false" for a wrong password.
  EXPECT_EQ(check(kMasterPassword), "Хранилище закрыто");
  created();
  const double activity = e.lastActivity();
  // Time has to pass first, or a check that did count as activity would leave the same value and
  // go unnoticed.
  loop.advance(5);
  EXPECT_EQ(check(kMasterPassword), "true");
  EXPECT_EQ(check("wrong horse"), "false");
  EXPECT_EQ(check(""), "false");
  EXPECT_EQ(e.lastActivity(), activity) << "a check is no activity";
  EXPECT_FALSE(e.vault.locked());
}

}  // namespace
}  // namespace tainik
