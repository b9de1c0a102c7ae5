#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

class EngineHealthTest : public EngineTest {
 protected:
  // The check's reply as JSON, or the refusal's message as a string.
  json::value check() {
    std::optional<json::value> answer;
    engine().checkHealth([&](Outcome<std::string> outcome) {
      try {
        answer = json::parse(outcome.get());
      } catch (const std::exception& e) {
        answer = json::value(e.what());
      }
    });
    loop.drain();
    EXPECT_TRUE(answer.has_value()) << "the check never answered";
    return answer.value_or(nullptr);
  }

  std::string saveLogin(const std::string& title, const std::string& pass, json::object more = {}) {
    Item item = std::move(more);
    item["t"] = "login";
    item["title"] = title;
    item["pass"] = pass;
    return engine().save(std::move(item));
  }

  static std::vector<std::string> idsOf(const json::value& rows) {
    std::vector<std::string> out;
    for (const json::value& r : rows.as_array())
      out.emplace_back(r.as_object().at("id").as_string());
    return out;
  }
};

TEST_F(EngineHealthTest, ChecksTheUnlockedVaultAndFollowsEdits) {
  EXPECT_EQ(check(), json::value("Хранилище закрыто")) << "no vault";
  created();
  const std::int64_t now = Vault::millisFromSeconds(loop.now());
  const std::string mail = saveLogin("Mail", "password");
  const std::string bank = saveLogin("Bank", "hR4$kL9@wQ2#zX7!mN5^");
  const std::string shop = saveLogin("Shop", "password");
  const std::string old = saveLogin("Old", "Vx9-plum-Orbit-73",
                                    json::object{{"created", now - 400LL * 24 * 3600 * 1000}});
  const std::string binned = saveLogin("Binned", "password", json::object{{"trashed", now}});
  Item note;
  note["t"] = "note";
  note["pass"] = "password";
  engine().save(note);

  json::value r = check();
  EXPECT_EQ(r.at("logins"), 4);
  EXPECT_EQ(idsOf(r.at("weak")), (std::vector<std::string>{mail, shop}));
  EXPECT_EQ(r.at("reused"), (json::array{json::array{json::value(mail), json::value(shop)}}));
  EXPECT_EQ(idsOf(r.at("old")), (std::vector<std::string>{old}));
  EXPECT_EQ(json::serialize(r).find(binned), std::string::npos);

  // A login deleted for good is gone from the next check.
  const std::string gone = saveLogin("Gone", "qwerty");
  EXPECT_EQ(check().at("weak").as_array().size(), 3u);
  engine().deleteItem(gone);
  EXPECT_EQ(idsOf(check().at("weak")), (std::vector<std::string>{mail, shop}));

  // An edit is seen at the next check: the estimate kept for the old version is not reused.
  Item fixed;
  fixed["t"] = "login";
  fixed["id"] = shop;
  fixed["title"] = "Shop";
  fixed["pass"] = "Quartz-Maple-91-Drift";
  engine().save(fixed);
  r = check();
  EXPECT_EQ(idsOf(r.at("weak")), (std::vector<std::string>{mail}));
  EXPECT_TRUE(r.at("reused").as_array().empty());
  // Checking again without a change gives the same report from the kept estimates.
  EXPECT_EQ(check(), r);

  engine().lock();
  EXPECT_EQ(check(), json::value("Хранилище закрыто"));
  (void)bank;
}

}  // namespace
}  // namespace tainik
