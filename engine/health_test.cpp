#include "engine/health.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kNow = 1'800'000'000'000;  // ms, January 2027
constexpr const char* kStrong = "hR4$kL9@wQ2#zX7!mN5^";
constexpr const char* kStrong2 = "Vx9-plum-Orbit-73";

Item parse(std::string_view text) { return json::parse(text).as_object(); }

// A login as the vault lists it, changed `daysAgo` days before kNow.
Item loginItem(const std::string& id, const std::string& pass, std::int64_t daysAgo = 1) {
  Item item;
  item["t"] = "login";
  item["id"] = id;
  item["title"] = "Site " + id;
  item["pass"] = pass;
  item["updated"] = kNow - daysAgo * kDay;
  return item;
}

std::vector<Health::Login> logins(const std::vector<Item>& items) {
  std::vector<Health::Login> out;
  for (const Item& item : items) {
    if (auto l = Health::login(item)) out.push_back(std::move(*l));
  }
  return out;
}

std::vector<std::string> ids(const std::vector<Health::Report::Weak>& weak) {
  std::vector<std::string> out;
  for (const auto& w : weak) out.push_back(w.id);
  return out;
}
std::vector<std::string> ids(const std::vector<Health::Report::Old>& old) {
  std::vector<std::string> out;
  for (const auto& o : old) out.push_back(o.id);
  return out;
}
using Ids = std::vector<std::string>;

TEST(HealthTest, LeavesOutWhatIsNoLoginWithAPassword) {
  const struct {
    const char* item;
    bool checked;
  } kCases[] = {
      {R"({"t":"login","id":"a","pass":"x"})", true},
      {R"({"t":"login","id":"a","pass":"x","trashed":1765870000000})", false},
      {R"({"t":"login","id":"a","pass":"x","trashed":null})", true},
      {R"({"t":"login","id":"a","pass":""})", false},
      {R"({"t":"login","id":"a"})", false},
      {R"({"t":"login","id":"a","pass":7})", false},
      {R"({"t":"login","pass":"x"})", false},
      {R"({"t":"note","id":"a","pass":"x"})", false},
      {R"({"t":"passkey","id":"a","pass":"x"})", false},
      {R"({"id":"a","pass":"x"})", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Health::login(parse(c.item)).has_value(), c.checked) << c.item;
}

TEST(HealthTest, PasswordAgeByTheNewestReplacementThenModificationThenCreationThenUpdate) {
  const struct {
    const char* item;
    std::int64_t changed;
  } kCases[] = {
      {R"({"updated":30,"created":20,"history":[{"pass":"b","replaced":10},{"pass":"a","replaced":5}]})",
       10},
      // Out of order (another program wrote it): the newest still counts.
      {R"({"updated":30,"history":[{"pass":"a","replaced":5},{"pass":"b","replaced":12}]})", 12},
      {R"({"updated":30,"created":20,"history":[]})", 20},
      // Imported with the time its file last changed it.
      {R"({"updated":30,"created":20,"modified":25})", 25},
      {R"({"updated":30,"created":20,"modified":25,"history":[{"pass":"a","replaced":28}]})", 28},
      {R"({"updated":30,"created":20,"history":[{"pass":"a"},{"replaced":"9"},7]})", 20},
      {R"({"updated":30,"created":20.0,"history":"none"})", 20},
      {R"({"updated":30,"created":20.5})", 30},
      {R"({"updated":30})", 30},
      {R"({})", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Health::passwordChanged(parse(c.item)), c.changed) << c.item;
}

// A small vault with every finding the check makes, and items it must pass over.
TEST(HealthTest, FindsWeakReusedAndOldLogins) {
  std::vector<Item> items = {
      loginItem("mail", "password"),
      loginItem("bank", kStrong),
      loginItem("shop", "123456"),
      loginItem("forum", kStrong),
      loginItem("game", "password"),
      loginItem("news", "password"),
      loginItem("old-updated", kStrong2, 400),
      loginItem("fresh", "Kashtan-Luna-42!", 364),
      loginItem("binned", "password", 900),
  };
  items[8]["trashed"] = kNow - kDay;
  // Created long ago, but its password was replaced last month.
  Item replaced = loginItem("replaced", "Lime-Tiger-Orbit-55", 1);
  replaced["created"] = kNow - 800 * kDay;
  replaced["history"] = json::parse(R"([{"pass":"older","replaced":0}])");
  replaced["history"].as_array()[0].as_object()["replaced"] = kNow - 30 * kDay;
  items.push_back(replaced);
  // Edited yesterday (a new title), but its password was set two years ago.
  Item created = loginItem("created", "Quartz-Maple-91-Drift", 1);
  created["created"] = kNow - 730 * kDay;
  items.push_back(created);
  Item note = parse(R"({"t":"note","id":"note","pass":"password"})");
  items.push_back(note);

  const Health::Report r = Health::check(logins(items), kNow);
  EXPECT_EQ(r.logins, 10u) << "the trashed login and the note are not checked";
  // Weakest first ("password" is worth 0 bits, "123456" one), equal ones in vault order.
  EXPECT_EQ(ids(r.weak), (Ids{"mail", "game", "news", "shop"}));
  EXPECT_EQ(r.reused, (std::vector<Ids>{{"mail", "game", "news"}, {"bank", "forum"}}));
  EXPECT_EQ(ids(r.old), (Ids{"created", "old-updated"}));
  EXPECT_EQ(r.old[0].changed, kNow - 730 * kDay);
  for (const auto& w : r.weak) EXPECT_TRUE(Strength::weak(w.estimate)) << w.id;

  // The report names logins and scores, never a password.
  const std::string text = Health::toJson(r);
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
  EXPECT_EQ(text.find(kStrong), std::string::npos);
  const json::object reply = json::parse(text).as_object();
  EXPECT_EQ(reply.at("logins"), 10);
  EXPECT_EQ(reply.at("weak").as_array().size(), 4u);
  EXPECT_EQ(reply.at("weak").as_array()[0].as_object().at("id"), "mail");
  EXPECT_EQ(reply.at("weak").as_array()[0].as_object().at("score"), 0);
  EXPECT_EQ(reply.at("reused").as_array()[1], json::parse(R"(["bank","forum"])"));
  EXPECT_EQ(reply.at("old").as_array()[0],
            (json::object{{"id", "created"}, {"changed", kNow - 730 * kDay}}));
}

TEST(HealthTest, AYearToTheDayIsNotOld) {
  std::vector<Health::Login> l =
      logins({loginItem("year", kStrong, 365), loginItem("older", kStrong2, 365)});
  l[1].changed -= 1;  // a millisecond more than a year
  EXPECT_EQ(ids(Health::check(l, kNow).old), (Ids{"older"}));
}

// Each distinct password is estimated once, and an estimate a login brings is used as it is:
// the engine keeps them between checks, so they must win over estimating again.
TEST(HealthTest, EstimatesEachPasswordOnceAndTrustsKeptEstimates) {
  std::vector<Health::Login> l = logins({loginItem("a", kStrong), loginItem("b", kStrong),
                                         loginItem("c", kStrong2), loginItem("d", "password")});
  l[2].known = Strength::Estimate{0, 3.0};  // kept from before: weak, whatever it is now
  const Health::Report r = Health::check(l, kNow);
  EXPECT_EQ(ids(r.weak), (Ids{"d", "c"})) << "by bits: 0, then 3";
  ASSERT_EQ(r.made.size(), 3u) << "a and b share one estimate; c brought its own";
  EXPECT_EQ(r.made[0].estimate.bits, r.made[1].estimate.bits);
  for (const auto& m : r.made) {
    EXPECT_NE(m.id, "c");
    EXPECT_EQ(m.updated, kNow - kDay);
  }
}

// Estimating split over threads gives what one thread gives, in the same order.
TEST(HealthTest, ThreadsChangeNothingButTheTime) {
  std::vector<Item> items;
  for (int i = 0; i < 700; ++i) {
    std::string pass =
        i % 3 == 0 ? "summer" + std::to_string(i % 40) : "Qx-" + std::to_string(i * 7919) + "-Lm!";
    items.push_back(loginItem("id" + std::to_string(i), pass, i));
  }
  const auto l = logins(items);
  const Health::Report one = Health::check(l, kNow, 1);
  const Health::Report four = Health::check(l, kNow, 4);
  EXPECT_EQ(Health::toJson(one), Health::toJson(four));
  EXPECT_FALSE(one.weak.empty());
  EXPECT_FALSE(one.reused.empty());
  EXPECT_EQ(one.old.size(), 700u - 366u);
}

}  // namespace
}  // namespace tainik
