#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"
#include "vault/backup.hpp"

namespace tainik {
namespace {

constexpr const char* kBackupPassword = "backup password";

// Enough logins for a backup to be copied in more than one step.
std::string manyLogins(int count) {
  std::string csv = "name,password\n";
  for (int n = 0; n < count; ++n) csv += "login " + std::to_string(n) + ",p\n";
  return csv;
}

TEST_F(EngineTest, ABackupIsOfTheItemsAsTheyAreOnceAllAreCopied) {
  Engine& e = created();
  constexpr int kLogins = 9000;
  ASSERT_EQ(e.importCSV(manyLogins(kLogins)).imported(), kLogins);

  // An edit of an item the first step copied already.
  Item first = e.vault.list().front();
  first["title"] = "edited";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // between the first step and the rest
    std::string error;
    const char* firstTitle;
  };
  const Case cases[] = {
      {"nothing", [] {}, "", "login 0"},
      {"an edit", [&] { e.save(first); }, "", "edited"},
      {"a lock", [&] { e.lock(); }, "Хранилище закрыто", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Outcome<std::string>> made;
    e.makeBackup(SecretString(kBackupPassword),
                 [&](Outcome<std::string> outcome) { made.emplace(std::move(outcome)); });
    c.meanwhile();
    loop.drain();
    ASSERT_TRUE(made);
    if (!c.error.empty()) {
      EXPECT_EQ(errorText(failureOf(*made), ""), c.error);
      continue;
    }
    const std::vector<Item> items = Backup::items(Backup::open(made->get(), kBackupPassword));
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kLogins));
    EXPECT_EQ(items.front().at("title"), c.firstTitle);
    EXPECT_EQ(items.back().at("title"), "login 8999");
  }
}

}  // namespace
}  // namespace tainik
