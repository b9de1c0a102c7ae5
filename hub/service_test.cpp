/*
 * Drives the hub's Service directly, without HTTP, and checks the JSON it answers or the status of
 * the HubError it throws. Most cases share one fixture, which opens a store, builds a Service over
 * it with small limits and moves time by hand, so that windows and expiries are reached without
 * waiting. Accounts are made through a fresh invitation; the token that comes back then carries
 * the pushes and pulls. The fixture's cases run once for each store kind. The last two tests need
 * PostgreSQL: one puts two services on a single database, the other cuts the database off and
 * brings it back.
 */
#include "hub/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.hpp"
#include "hub/hub_error.hpp"
#include "hub/pg_connection.hpp"
#include "hub/testing/hub_test_support.hpp"
#include "hub/testing/store_places.hpp"

namespace tainik {
namespace {

using testkit::ManualClock;
using testkit::statusOf;
using testkit::StoreKind;
using testkit::StorePlace;

// Sixty-four lower-case hex digits, the one form of key that registration and login accept; a
// shorter or upper-case one would be refused with 400 before it was compared with anything.
const std::string kKey(64, 'a');
const std::string kOtherKey(64, 'b');
const std::string kHome = "10.0.0.1";

std::string body(const json::object& o) { return compact(o); }

std::string credentials(const std::string& login, const std::string& key) {
  return body({{"login", login}, {"password", key}, {"device", "laptop"}});
}

// Runs on both stores: with PostgreSQL the failed sign-ins are counted in the database.
class ServiceTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    TAINIK_NEED_STORE(place_);
    store_ = place_.open();
    service_.emplace(*store_, clock_, limits());
  }

  // The counts are low enough to be used up within a few calls, and they differ (3 per login and
  // address, 5 per address) so that a test can tell which of the two refused. The wait is replaced
  // by a counter: it checks that the default delay of 2 seconds was asked for, without taking it.
  // The callback holds `this`, so no service built from these limits may outlive the fixture.
  ServiceLimits limits() {
    ServiceLimits l;
    l.keyIterations = 1000;
    l.failuresPerLoginAndAddress = 3;
    l.failuresPerAddress = 5;
    l.failuresPerLogin = 3;
    l.wait = [this](double seconds) {
      EXPECT_EQ(seconds, 2);
      ++slowed_;
    };
    return l;
  }

  // Each call spends an invitation of its own and comes from kHome. A registration that succeeds
  // gives its place in the address count back, so calling this repeatedly does not use up the five
  // failures allowed there.
  json::object registerAs(const std::string& login, const std::string& key = kKey) {
    return service_->registerAccount(
        body({{"login", login}, {"password", key}, {"invite", service_->createInvite()}}), kHome);
  }
  std::string tokenFor(const std::string& login) {
    return std::string(registerAs(login)["token"].as_string());
  }
  json::array pushed(const std::string& token, const std::string& coll, json::array items) {
    auto answer = service_->push(token, coll, body({{"items", std::move(items)}}));
    return answer["results"].as_array();
  }

  // The order matters: members are destroyed from the last to the first, so the service goes
  // before the store and the clock it holds by reference, and before the counter its wait callback
  // writes to.
  StorePlace place_{GetParam()};
  ManualClock clock_;
  // Atomic because sign-ins running on several threads may call the wait callback at the same
  // time.
  std::atomic<int> slowed_ = 0;
  std::unique_ptr<Store> store_;
  std::optional<Service> service_;
};

TEST_P(ServiceTest, RegistrationNeedsAFreshInviteAndAFreeLogin) {
  const auto created = registerAs("Anna@Example.org");
  EXPECT_EQ(created.at("email"), "anna@example.org");
  EXPECT_EQ(created.at("token").as_string().size(), 64u);

  const std::string invite = service_->createInvite();
  // All these attempts come from kHome. Four of them fail (403, 403, 409, 403), one short of the
  // address limit of five; adding two more failures here would turn the last one into a 429.
  auto attempt = [&](const std::string& login, const std::string& inv) {
    return statusOf([&] {
      service_->registerAccount(body({{"login", login}, {"password", kKey}, {"invite", inv}}),
                                kHome);
    });
  };
  EXPECT_EQ(attempt("bob", "0123456789abcdef0123456789abcdef"), 403);
  EXPECT_EQ(attempt("bob", ""), 403) << "no invitation is a wrong one";
  // A taken login leaves the invitation for someone else.
  EXPECT_EQ(attempt("ANNA@example.org", invite), 409);
  // Invitations are read leniently as to case and dashes, and work once.
  std::string typed = invite;
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-cased and with a dash after the eighth character, the invitation still hashes to the
  // stored value, because both are undone before hashing. The 200 also shows that the 409 above
  // did not spend it.
  EXPECT_EQ(attempt("bob", typed.substr(0, 8) + "-" + typed.substr(8)), 200);
  EXPECT_EQ(attempt("carol", invite), 403);
}

TEST_P(ServiceTest, MalformedRequestsAreRefusedWith400) {
  const std::string token = tokenFor("anna");
  // The first four are not JSON objects; the last two are, but lack a usable login or password,
  // and for a push they lack `items`. Login refuses them while reading the body, before it counts
  // an attempt: with the three bad keys below, nine refusals come from kHome, past its limit of
  // five, and each is still a 400 and not a 429.
  for (const std::string bad :
       {"", "{", "[]", "7", R"({"login":1,"password":"x"})", R"({"login":"anna"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(statusOf([&] { service_->login(bad, kHome); }), 400);
    EXPECT_EQ(statusOf([&] { service_->push(token, "vault", bad); }), 400);
  }
  // A password in place of the authentication key is never taken, not even to be hashed.
  for (const std::string& key :
       std::vector<std::string>{"hunter2", std::string(64, 'A'), std::string(63, 'a')}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(statusOf([&] { service_->login(credentials("anna", key), kHome); }), 400);
  }
  // One fault each: `items` not an array, a record that is not an object, a missing id, a blob of
  // the wrong type, a `deleted` of the wrong type, and an empty id after a valid record. In that
  // last one the valid record must not be kept either, which holds because all records are read
  // before the store is called.
  for (const std::string items :
       {R"({"items":{}})", R"({"items":[7]})", R"({"items":[{"blob":"x"}]})",
        R"({"items":[{"id":"a","blob":5}]})", R"({"items":[{"id":"a","deleted":"no"}]})",
        R"({"items":[{"id":"a"},{"id":""}]})",
        // A number JSON cannot write back, even where nothing reads it.
        R"({"items":[{"id":"a","blob":"x","n":1e400}]})", R"({"items":[],"x":-1e999})"}) {
    SCOPED_TRACE(items);
    EXPECT_EQ(statusOf([&] { service_->push(token, "vault", items); }), 400);
  }
  // A refused push stores nothing, not even its valid records.
  EXPECT_TRUE(service_->pull(token, "vault", "0", "500")["items"].as_array().empty());
  // Empty, two with a character outside letters, digits, dash and underscore, and one of 65
  // characters where 64 is the most.
  for (const std::string& coll :
       std::vector<std::string>{"", "a/b", "vault?x", std::string(65, 'v')}) {
    EXPECT_EQ(statusOf([&] { service_->pull(token, coll, "0", std::nullopt); }), 400);
  }
  // The token is valid here, so the refusal is for the number itself; with a bad token the same
  // kind of request gets 401 instead.
  EXPECT_EQ(statusOf([&] { service_->pull(token, "vault", "ten", std::nullopt); }), 400);
}

TEST_P(ServiceTest, LoginChecksTheKey) {
  const std::string first(registerAs("anna")["token"].as_string());
  const auto again = service_->login(credentials("ANNA", kKey), kHome);
  EXPECT_EQ(again.at("email"), "anna");
  EXPECT_NE(again.at("token").as_string(), first);
  EXPECT_EQ(statusOf([&] { service_->login(credentials("anna", kOtherKey), kHome); }), 401);
  // An unknown login gets the same status as a wrong key, so the status does not tell which logins
  // exist.
  EXPECT_EQ(statusOf([&] { service_->login(credentials("nobody", kKey), kHome); }), 401);
}

// Strangers guessing at a login are refused per address, and only slow the owner down.
TEST_P(ServiceTest, FailedSignInsAreRefusedPerLoginAndAddressAndOnlySlowTheOwner) {
  registerAs("anna");
  const auto attempt = [&](const std::string& key, const std::string& address) {
    return statusOf([&] { service_->login(credentials("anna", key), address); });
  };
  for (const std::string stranger : {"10.0.0.7", "10.0.0.8"}) {
    // The first stranger's failures find 0, 1 and 2 earlier ones for the login, below its limit of
    // 3, so none of them waits. The second stranger's find 3, 4 and 5, so all three wait. The 429s
    // add nothing, as they are thrown before the wait. That makes the 3 expected below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt(kOtherKey, stranger), 401);
    // Refused before the key is looked at, the right one included.
    EXPECT_EQ(attempt(kKey, stranger), 429);
  }
  EXPECT_EQ(slowed_, 3) << "every attempt past the login's third failure waits";
  // The owner gets in from an address of their own, slowed but not refused.
  EXPECT_EQ(attempt(kKey, kHome), 200);
  // A successful sign-in clears the count for its login and address but leaves the login's own
  // count alone, so the owner's attempt waited as well: 3 + 1.
  EXPECT_EQ(slowed_, 4);

  // The window is 900 seconds. At 899 the stranger's failures still count; two seconds later, at
  // 901, they have dropped out and the right key is let in.
  clock_.advance(15 * 60 - 1);
  EXPECT_EQ(attempt(kKey, "10.0.0.7"), 429);
  clock_.advance(2);
  EXPECT_EQ(attempt(kKey, "10.0.0.7"), 200);
  EXPECT_EQ(slowed_, 4) << "the window has passed for the login's failures too";
}

// The limit is checked and counted in one step before the slow hash, so guesses sent at once
// cannot slip past it.
TEST_P(ServiceTest, GuessesSentAtOnceAreCountedExactly) {
  registerAs("anna");
  struct Case {
    bool sameLogin;
    int allowed;  // failures that reach the key check
  };
  // With one login the count per login and address is the tighter one and lets 3 through. A
  // request it refuses gives its address place back, so the address limit of 5 cannot cut that to
  // fewer. With many logins each pair is used only once, so the address limit decides and lets 5
  // through.
  for (const Case c : {Case{true, 3}, Case{false, 5}}) {
    SCOPED_TRACE(c.sameLogin ? "one login" : "many logins");
    // Each case has its own address: on a shared one, the 3 failures of the first would leave only
    // 2 of the 5 places for the second.
    const std::string address = c.sameLogin ? "10.1.1.1" : "10.2.2.2";
    std::atomic<int> checked = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; ++i) {
      threads.emplace_back([&, i] {
        const std::string login = c.sameLogin ? "anna" : "user" + std::to_string(i);
        const int status =
            statusOf([&] { service_->login(credentials(login, kOtherKey), address); });
        (status == 401 ? checked : refused) += 1;
        // Whatever is not 401 was added to `refused`, so without this check a 200 or some other
        // error would pass for a refusal by the limiter.
        EXPECT_TRUE(status == 401 || status == 429) << status;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(checked, c.allowed);
    EXPECT_EQ(refused, 40 - c.allowed);
  }
}

// A valid invitation must not let anyone find out without limit which logins exist.
TEST_P(ServiceTest, ProbingTakenLoginsCountsAgainstTheAddress) {
  registerAs("anna");
  const std::string prober = "10.3.3.3";
  const auto attempt = [&](const std::string& login) {
    return statusOf([&] {
      service_->registerAccount(
          body({{"login", login}, {"password", kKey}, {"invite", service_->createInvite()}}),
          prober);
    });
  };
  // Every try brings a new valid invitation, so only the taken login makes it fail. The five 409s
  // keep their places in the address count, and from then on a free login and a taken one both get
  // 429, which tells the prober nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("anna"), 409);
  EXPECT_EQ(attempt("free-login"), 429);
  EXPECT_EQ(attempt("anna"), 429);
  // Successful registrations from one address are not held against it.
  for (int i = 0; i < 6; ++i) {
    // With "anna" that is seven successes from kHome. If a success kept its place in the count,
    // the sixth registration, "u4", would already be refused.
    EXPECT_EQ(statusOf([&] { registerAs("u" + std::to_string(i)); }), 200);
  }
}

TEST_P(ServiceTest, FailedAttemptsAreLimitedPerAddressAcrossLoginsAndCodes) {
  registerAs("anna");
  const std::string code = service_->createCode("anna");
  const std::string guesser = "10.6.6.6";
  // Three wrong codes and two failed logins make five, the address limit. The logins differ, so
  // neither pair comes near its own limit of 3 and the refusals below can only come from the
  // address count.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(statusOf([&] {
                service_->redeem(body({{"code", "WRONG" + std::to_string(i)}}), guesser);
              }),
              401);
  }
  for (const std::string login : {"x", "y"}) {
    EXPECT_EQ(statusOf([&] { service_->login(credentials(login, kKey), guesser); }), 401);
  }
  // The place is reserved before the store is asked to take the code. In the other order a refused
  // guess would spend a good code.
  EXPECT_EQ(statusOf([&] { service_->redeem(body({{"code", code}}), guesser); }), 429);
  EXPECT_EQ(statusOf([&] { service_->login(credentials("anna", kKey), guesser); }), 429);
  // Someone else is not held up by the guesser, and the code was not spent by the refusal.
  EXPECT_EQ(statusOf([&] { service_->redeem(body({{"code", code}}), kHome); }), 200);
}

TEST_P(ServiceTest, CodesSignInOnceWithinTenMinutes) {
  registerAs("anna");
  EXPECT_EQ(statusOf([&] { service_->createCode("nobody"); }), 404);

  const std::string code = service_->createCode("Anna");
  // Ten characters and the dash in the middle.
  EXPECT_EQ(code.size(), 11u);
  clock_.advance(10 * 60 - 1);
  // A space in place of the dash, and lower case: both are levelled out before hashing, so the
  // code still matches what was stored.
  std::string typed = code.substr(0, 5) + " " + code.substr(6);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto granted = service_->redeem(body({{"code", typed}, {"device", "phone"}}), kHome);
  EXPECT_EQ(granted.at("email"), "anna");
  EXPECT_EQ(statusOf([&] {
              service_->pull(std::string(granted.at("token").as_string()), "vault", std::nullopt,
                             std::nullopt);
            }),
            200);
  EXPECT_EQ(statusOf([&] { service_->redeem(body({{"code", code}}), kHome); }), 401);

  const std::string late = service_->createCode("anna");
  // Exactly the lifetime, 600 seconds: a code whose expiry equals the current time is already too
  // old. The one above was used at 599.
  clock_.advance(10 * 60);
  EXPECT_EQ(statusOf([&] { service_->redeem(body({{"code", late}}), kHome); }), 401);
}

TEST_P(ServiceTest, LogoutRevokesOnlyItsOwnToken) {
  const std::string token = tokenFor("anna");
  const std::string other(service_->login(credentials("anna", kKey), kHome)["token"].as_string());
  EXPECT_EQ(service_->logout(token), json::object{});
  // A revoked token, none at all, and a well-formed one that was never issued. The three pulls
  // check the token in different places: the first page looks the account up on its own, a later
  // page looks up token and records together, and a malformed request checks the token before its
  // parameters are refused.
  for (const std::string& bad : {token, std::string(), std::string(64, '0')}) {
    EXPECT_EQ(statusOf([&] { service_->pull(bad, "vault", std::nullopt, std::nullopt); }), 401);
    // A later page, and a malformed request, which is refused for its token first.
    EXPECT_EQ(statusOf([&] { service_->pull(bad, "vault", "5", "500"); }), 401);
    EXPECT_EQ(statusOf([&] { service_->pull(bad, "a/b", "ten", std::nullopt); }), 401);
    EXPECT_EQ(statusOf([&] { service_->push(bad, "vault", R"({"items":[]})"); }), 401);
    EXPECT_EQ(statusOf([&] { service_->logout(bad); }), 401);
  }
  EXPECT_EQ(statusOf([&] { service_->pull(other, "vault", std::nullopt, std::nullopt); }), 200);
}

TEST_P(ServiceTest, PushStoresRecordsAsSentAndAnswersTheirSeq) {
  const std::string token = tokenFor("anna");
  // Records are numbered in the order sent, from 1. What is left out gets a default, which the
  // pull below shows: `deleted` is false for the header and the blob of "a2" is empty. A
  // fractional `updated` is cut to a whole number, 1500.9 to 1500.
  const auto results = pushed(
      token, "vault",
      {json::object{{"id", "_meta"}, {"blob", R"({"v":1})"}, {"updated", 5}},
       json::object{{"id", "a1"}, {"blob", "v1.xx"}, {"updated", 1500.9}, {"deleted", false}},
       json::object{{"id", "a2"}, {"updated", 7}, {"deleted", true}}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (json::object{{"id", "_meta"}, {"seq", 1}}));
  EXPECT_EQ(results[1], (json::object{{"id", "a1"}, {"seq", 2}}));
  EXPECT_EQ(results[2], (json::object{{"id", "a2"}, {"seq", 3}}));

  // A new version replaces the old one and moves to the end.
  EXPECT_EQ(
      pushed(token, "vault", {json::object{{"id", "a1"}, {"blob", "v1.yy"}, {"updated", 1600}}}),
      (json::array{json::object{{"id", "a1"}, {"seq", 4}}}));
  // Number 2 is gone: "a1" gave it up when its new version took 4, so the page runs 1, 3, 4 and
  // the cursor stands at 4.
  const auto page = service_->pull(token, "vault", "0", "500");
  EXPECT_EQ(
      page.at("items"),
      (json::array{
          json::object{{"id", "_meta"},
                       {"seq", 1},
                       {"updated", 5},
                       {"deleted", false},
                       {"blob", R"({"v":1})"}},
          json::object{{"id", "a2"}, {"seq", 3}, {"updated", 7}, {"deleted", true}, {"blob", ""}},
          json::object{{"id", "a1"},
                       {"seq", 4},
                       {"updated", 1600},
                       {"deleted", false},
                       {"blob", "v1.yy"}}}));
  EXPECT_EQ(page.at("cursor"), 4);
  EXPECT_EQ(page.at("more"), false);
  // With nothing new the cursor stays at the position asked from, so a client that is up to date
  // does not fall back to 0.
  const auto after = service_->pull(token, "vault", "4", "500");
  EXPECT_TRUE(after.at("items").as_array().empty());
  EXPECT_EQ(after.at("cursor"), 4);

  // An edit older than the version kept, arriving late, is not stored and gets no result.
  EXPECT_EQ(
      pushed(token, "vault", {json::object{{"id", "a1"}, {"blob", "v1.old"}, {"updated", 1550}}}),
      json::array{});
  // Only "a1" at 4 lies above 3. Had the late edit been stored, 1550 against the 1600 already
  // held, it would have replaced that version under a new number.
  EXPECT_EQ(service_->pull(token, "vault", "3", "500").at("items").as_array().size(), 1u);
  // A pusher that says where it stands learns whether it may move past its own records.
  const auto item = json::object{{"id", "a3"}, {"blob", "v1.zz"}, {"updated", 10}};
  // The pusher has seen everything up to 4 and its record becomes 5, so it may move straight
  // there. From position 1 it has not yet seen "a2" and "a1", at 3 and 4, so it gets no cursor and
  // has to pull.
  EXPECT_EQ(service_->push(token, "vault", body({{"items", {item}}, {"since", 4}})).at("cursor"),
            5);
  EXPECT_FALSE(
      service_->push(token, "vault", body({{"items", {item}}, {"since", 1}})).contains("cursor"));
  EXPECT_FALSE(
      service_->push(token, "vault", body({{"items", {item}}, {"since", "5"}})).contains("cursor"))
      << "a position that is not a number is ignored";
}

TEST_P(ServiceTest, PullPagesWithCursorAndMore) {
  const std::string token = tokenFor("anna");
  // Three pushes of 400, since one push may hold at most 1000 records. They fill the numbers 1 to
  // 1200 without gaps, so in the table below a cursor is also the number of the last record sent.
  for (int batch = 0; batch < 3; ++batch) {
    json::array items;
    for (int i = 0; i < 400; ++i) {
      items.push_back(json::object{{"id", "r" + std::to_string(batch * 400 + i)}, {"blob", "b"}});
    }
    pushed(token, "vault", std::move(items));
  }
  struct Case {
    std::optional<std::string> since, limit;
    std::size_t count;
    std::int64_t cursor;
    bool more;
  };
  // Limits below 1 are raised to 1 and large ones lowered to 500. From 1195 with a limit of 5
  // exactly five records remain: the service asks the store for six, gets five, and so knows that
  // no page follows. From 5000, past the end, the cursor keeps the value sent.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 500, 500, true},
      {"500", "500", 500, 1000, true},
      {"1000", "500", 200, 1200, false},
      {"0", "100000", 500, 500, true},  // the page never exceeds 500
      {"0", "0", 1, 1, true},
      {"1199", "-3", 1, 1200, false},
      {"1195", "5", 5, 1200, false},
      {"5000", std::nullopt, 0, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since.value_or("-") + "/" + c.limit.value_or("-"));
    auto page = service_->pull(token, "vault", c.since, c.limit);
    EXPECT_EQ(page.at("items").as_array().size(), c.count);
    EXPECT_EQ(page.at("cursor"), c.cursor);
    EXPECT_EQ(page.at("more"), c.more);
  }
}

// The app reads the vault header from the first page from position 0 only.
TEST_P(ServiceTest, APageFromTheStartBeginsWithTheHeaderWhereverItsSeq) {
  const std::string token = tokenFor("anna");
  json::array items;
  for (int i = 0; i < 700; ++i) items.push_back(json::object{{"id", "r" + std::to_string(i)}});
  pushed(token, "vault", std::move(items));
  pushed(token, "vault", {json::object{{"id", "_meta"}, {"blob", "{}"}}});  // seq 701

  std::vector<std::string> order;
  std::int64_t since = 0;
  // The first page is the header and r0 to r498, with the cursor at 499, the number of r498 and
  // not the header's 701. The second, from 499, brings r499 to r699 and the header in its own
  // place, 202 items. Together that is 702, the header counted twice.
  for (bool more = true; more;) {
    auto page = service_->pull(token, "vault", std::to_string(since), "500");
    EXPECT_LE(page.at("items").as_array().size(), 500u);
    for (const auto& item : page.at("items").as_array()) {
      order.push_back(std::string(item.at("id").as_string()));
    }
    since = page.at("cursor").as_int64();
    more = page.at("more").as_bool();
  }
  ASSERT_EQ(order.size(), 702u);
  EXPECT_EQ(order[0], "_meta");
  EXPECT_EQ(order[1], "r0");
  EXPECT_EQ(order[499], "r498");
  EXPECT_EQ(order[500], "r499");  // nothing skipped at the page boundary
  EXPECT_EQ(order[701], "_meta");
  EXPECT_EQ(since, 701);

  struct Case {
    const char* limit;
    std::size_t count;
    std::int64_t cursor;
    bool more;
  };
  // Only a header: it is the whole answer. A page of one keeps plain seq order, so that its
  // cursor always moves on.
  StorePlace other(GetParam());
  const auto store = other.open();
  Service fresh(*store, clock_, limits());
  const std::string bob(
      fresh
          .registerAccount(
              body({{"login", "bob"}, {"password", kKey}, {"invite", fresh.createInvite()}}),
              kHome)["token"]
          .as_string());
  fresh.push(bob, "vault", R"({"items":[{"id":"x"},{"id":"_meta"}]})");
  // With room for both, the header leads, "x" follows, and the cursor is the header's 2, higher
  // than the 1 of "x". With a page of one, "x" comes alone and more is to follow. If the header
  // led there too, it would fill the page, no record would be left to take a cursor from, and the
  // client would ask from 0 again without end.
  for (const Case& c : {Case{"500", 2, 2, false}, Case{"1", 1, 1, true}}) {
    auto page = fresh.pull(bob, "vault", "0", c.limit);
    EXPECT_EQ(page.at("items").as_array().size(), c.count);
    EXPECT_EQ(page.at("cursor"), c.cursor);
    EXPECT_EQ(page.at("more"), c.more);
  }
  fresh.push(bob, "totp", R"({"items":[{"id":"_meta"}]})");
  auto lone = fresh.pull(bob, "totp", "0", "500");
  EXPECT_EQ(lone.at("items").as_array().size(), 1u);
  // The number is 3 although this is the collection's first record: one account's collections
  // share a single sequence, and "vault" has used 1 and 2.
  EXPECT_EQ(lone.at("cursor"), 3);
  EXPECT_EQ(lone.at("more"), false);
}

TEST_P(ServiceTest, AccountsAndCollectionsAreKeptApart) {
  const std::string anna = tokenFor("anna");
  const std::string bob = tokenFor("bob");
  pushed(anna, "vault", {json::object{{"id", "x"}, {"blob", "anna's"}}});
  pushed(anna, "totp", {json::object{{"id", "x"}, {"blob", "anna's code"}}});
  // Bob starts at 1 although Anna has already stored two records, so numbering is separate for
  // each account. The same id in three places must not overwrite anything.
  EXPECT_EQ(pushed(bob, "vault", {json::object{{"id", "x"}, {"blob", "bob's"}}}),
            (json::array{json::object{{"id", "x"}, {"seq", 1}}}));

  const auto annaVault = service_->pull(anna, "vault", "0", std::nullopt).at("items").as_array();
  const auto annaTotp = service_->pull(anna, "totp", "0", std::nullopt).at("items").as_array();
  const auto bobVault = service_->pull(bob, "vault", "0", std::nullopt).at("items").as_array();
  ASSERT_EQ(annaVault.size(), 1u);
  ASSERT_EQ(annaTotp.size(), 1u);
  ASSERT_EQ(bobVault.size(), 1u);
  EXPECT_EQ(annaVault[0].at("blob"), "anna's");
  EXPECT_EQ(annaTotp[0].at("blob"), "anna's code");
  EXPECT_EQ(bobVault[0].at("blob"), "bob's");
  EXPECT_TRUE(service_->pull(bob, "totp", "0", std::nullopt).at("items").as_array().empty());
}

// One account cannot push without bound: per request and in all.
TEST_P(ServiceTest, PushesAreCappedPerRequestAndPerAccount) {
  const std::string token = tokenFor("anna");
  const auto records = [](int count, const std::string& prefix) {
    json::array items;
    for (int i = 0; i < count; ++i) {
      items.push_back(json::object{{"id", prefix + std::to_string(i)}});
    }
    return body({{"items", std::move(items)}});
  };
  EXPECT_EQ(statusOf([&] { service_->push(token, "vault", records(1001, "r")); }), 413);
  EXPECT_TRUE(service_->pull(token, "vault", "0", "500")["items"].as_array().empty());
  EXPECT_EQ(statusOf([&] { service_->push(token, "vault", records(1000, "r")); }), 200);

  ServiceLimits small = limits();
  small.recordsPerAccount = 1003;
  // A second service on the same store: the token and the 1000 records come from the store, while
  // the limits belong to the service, so only the allowance changes.
  Service capped(*store_, clock_, small);
  // The account's records count together whatever their collection: 1000 + 4 is over 1003, 1000 +
  // 3 is just allowed, and after that even one more is refused.
  EXPECT_EQ(statusOf([&] { capped.push(token, "totp", records(4, "t")); }), 413);
  EXPECT_EQ(statusOf([&] { capped.push(token, "totp", records(3, "t")); }), 200);
  EXPECT_EQ(statusOf([&] { capped.push(token, "vault", records(1, "x")); }), 413);
  // Another account has its own allowance.
  const std::string bob = tokenFor("bob");
  EXPECT_EQ(statusOf([&] { capped.push(bob, "vault", records(3, "b")); }), 200);
}

TEST_P(ServiceTest, PushesAreCappedInBytesPerRecordAndPerAccount) {
  const std::string token = tokenFor("anna");
  // Gives back the error's text, because the limit per record and the limit per account both
  // answer 413 and only the message tells them apart.
  const auto push = [&](Service& service, const std::string& id, std::size_t size) {
    json::array items{json::object{{"id", id}, {"blob", std::string(size, 'x')}, {"updated", 1}}};
    try {
      service.push(token, "vault", body({{"items", std::move(items)}}));
      return std::string("stored");
    } catch (const HubError& e) {
      EXPECT_EQ(e.status(), 413);
      return std::string(e.what());
    }
  };
  // 160 * 1024 = 163840 bytes. A blob of exactly that size is stored and one byte more is refused;
  // the message shows the limit in whole kilobytes.
  const std::size_t most = ServiceLimits().bytesPerRecord;
  EXPECT_EQ(push(*service_, "big", most), "stored");
  EXPECT_EQ(push(*service_, "bigger", most + 1),
            "Запись слишком велика для сервера: не больше 160 КБ");
  EXPECT_FALSE(store_->record(service_->signedIn(token).id, "vault", "bigger"));

  ServiceLimits small = limits();
  // Room for 164840 bytes, of which "big" holds 163840. The next 1000 fill it exactly, which is
  // still allowed, so a single further byte is refused.
  small.bytesPerAccount = std::int64_t(most) + 1000;
  Service capped(*store_, clock_, small);
  EXPECT_EQ(push(capped, "more", 1000), "stored");
  EXPECT_EQ(push(capped, "one too many", 1),
            "Учётная запись заполнена: место для записей на сервере кончилось");
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceTest,
                         testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         testkit::kindName);

// Hubs that share a PostgreSQL database share the sign-in limits: guesses spread over two of
// them, sent at once, are counted as if one hub had them all.
TEST(SharedLimitsTest, GuessesSpreadOverTwoHubsAreCountedTogether) {
  StorePlace place(StoreKind::kPostgres);
  TAINIK_NEED_STORE(place);
  ManualClock clock;
  ServiceLimits limits;
  limits.keyIterations = 1000;
  limits.failuresPerLoginAndAddress = 3;
  limits.failuresPerAddress = 5;
  // No sign-in here should reach the login's default limit of 10 failures, but the default wait
  // really sleeps, so it is replaced to keep any slowdown out of the test's running time.
  limits.wait = [](double) {};
  const auto storeA = place.open();
  const auto storeB = place.open();
  Service a(*storeA, clock, limits);
  Service b(*storeB, clock, limits);
  a.registerAccount(body({{"login", "anna"}, {"password", kKey}, {"invite", a.createInvite()}}),
                    kHome);
  std::atomic<int> checked = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      // Ten guesses go to each hub. If each kept its own count, 3 on either side would reach the
      // key check and the total would be 6 instead of 3.
      Service& hub = i % 2 == 0 ? a : b;
      const int status = statusOf([&] { hub.login(credentials("anna", kOtherKey), "10.9.9.9"); });
      if (status == 401) ++checked;
      EXPECT_TRUE(status == 401 || status == 429) << status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(checked, 3);
  // The owner's right key from the same address is refused on either hub, until the window
  // has passed for both.
  EXPECT_EQ(statusOf([&] { b.login(credentials("anna", kKey), "10.9.9.9"); }), 429);
  clock.advance(15 * 60 + 1);
  EXPECT_EQ(statusOf([&] { a.login(credentials("anna", kKey), "10.9.9.9"); }), 200);
}

// The load balancer's check follows the database: healthy while it answers, not once it is
// gone, and healthy again when it is back, without restarting the hub.
TEST(HealthTest, FollowsTheDatabase) {
  StorePlace place(StoreKind::kPostgres);
  TAINIK_NEED_STORE(place);
  const auto store = place.open(2);
  ManualClock clock;
  Service service(*store, clock);
  EXPECT_TRUE(service.databaseAnswers());

  const std::string& uri = place.db();
  // The text after the last slash is the database's name; what stands before it, with "postgres"
  // added, leads to another database on the same server. The admin session has to be there, since
  // PostgreSQL does not let a session close the database it is connected to, and the termination
  // below would cut it off as well.
  const std::string name = uri.substr(uri.rfind('/') + 1);
  PgConnection admin(uri.substr(0, uri.rfind('/') + 1) + "postgres");
  // The database refuses new sessions and the hub's are cut (waiting until they have ended), as
  // when the server goes down.
  admin.exec(("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false").c_str());
  admin.exec(("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" +
              name + "'")
                 .c_str());
  EXPECT_FALSE(service.databaseAnswers());
  EXPECT_FALSE(service.databaseAnswers()) << "and stays so while it cannot reconnect";
  admin.exec(("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true").c_str());
  // The same store and service as before must recover by themselves; nothing is reopened here.
  EXPECT_TRUE(service.databaseAnswers());
  EXPECT_TRUE(service.databaseAnswers());
}

}  // namespace
}  // namespace tainik
