/*
 * Feeds hand-written JSON to the answer readers and compares whole structures, so that each
 * default shows beside the members that were read. The key test needs no service: it pins one
 * known result, then checks which changes to the login or password alter the key.
 */
#include "service/hub_answers.hpp"

#include <gtest/gtest.h>

#include "service/auth_key.hpp"

namespace tainik {
namespace {

json::object parse(const char* text) { return json::parse(text).as_object(); }

TEST(HubAnswers, PullPagesAreReadLeniently) {
  PullPage page =
      readPullPage(parse(R"({"items":[{"id":"a","seq":5,"updated":1500.9,"deleted":true,"blob":""},
                         {"id":"b","seq":"7","updated":"x","deleted":1,"blob":3}],
               "cursor":9,"more":true})"),
                   42);
  ASSERT_EQ(page.items.size(), 2u);
  // A fractional time is cut, not rounded: 1500.9 gives 1500.
  EXPECT_EQ(page.items[0], (RemoteItem{"a", 5, 1500, true, ""}));
  // No conversion between types: the text "7" is not taken as a number, nor 1 as true, and each
  // falls to its own default while the element stays in the list.
  EXPECT_EQ(page.items[1], (RemoteItem{"b", 0, 0, false, ""}));
  EXPECT_EQ(page.cursor, 9);
  EXPECT_TRUE(page.more);

  page = readPullPage(parse(R"({"items":[{"id":"a"},7],"cursor":"9","more":"yes"})"), 42);
  EXPECT_TRUE(page.items.empty()) << "one element that is not an object spoils the list";
  // The fallback is the position asked from, not zero, so a bad cursor does not restart the
  // collection.
  EXPECT_EQ(page.cursor, 42);
  EXPECT_FALSE(page.more);
  // Unlike a time, a fractional cursor is not cut to 1 but counts as missing.
  EXPECT_EQ(readPullPage(parse(R"({"cursor":1.5})"), 4).cursor, 4);
}

TEST(HubAnswers, PushResultsAndSignIns) {
  // An object lacking its id still makes an entry, with an empty id and sequence 0; only a
  // non-object empties the list, as the null below does.
  EXPECT_EQ(readPushAnswer(parse(R"({"results":[{"id":"a","seq":3},{"seq":"x"}]})")),
            (PushAnswer{{{"a", 3}, {"", 0}}, std::nullopt}));
  EXPECT_EQ(readPushAnswer(parse("{}")), PushAnswer{});
  EXPECT_TRUE(readPushAnswer(parse(R"({"results":[{"id":"a","seq":3},null]})")).results.empty());
  EXPECT_EQ(readPushAnswer(parse(R"({"results":[],"cursor":12})")).cursor, 12);
  // A push has no earlier position to fall back on, so an unusable cursor is reported as absent.
  EXPECT_EQ(readPushAnswer(parse(R"({"results":[],"cursor":"12"})")).cursor, std::nullopt);
  const SignIn empty = readSignIn(parse(R"({"token":5})"));
  EXPECT_EQ(empty.token, "");
  EXPECT_EQ(empty.email, "");
}

TEST(AuthKey, WhatMakesTwoKeysEqual) {
  const SecretString key = Crypto::authKey("Alice@Example.org", "pass word");
  // What every hub holds the hash of: PBKDF2-HMAC-SHA256("pass word", "tainikkey" + login,
  // 200000), as Python's hashlib computes it.
  EXPECT_EQ(key, "71d9506684c7fa063bd56204ae700b8f2055b8c829aa82edf0af306a770b4bc5");
  EXPECT_EQ(key, Crypto::authKey("alice@example.org", "pass word")) << "login case";
  EXPECT_NE(key, Crypto::authKey(" alice@example.org", "pass word")) << "not trimmed here";
  EXPECT_NE(key, Crypto::authKey("alice@example.org", "Pass word")) << "password case";
  // Full-width letters, which NFKC folds to plain ones.
  EXPECT_EQ(Crypto::authKey("a", "\uff50\uff41\uff53\uff53"), Crypto::authKey("a", "pass"));
  EXPECT_EQ(Crypto::authKey("a", "\ufb01le"), Crypto::authKey("a", "file")) << "fi ligature";
  // The first login has one accented character, the second a plain e and a combining accent: they
  // look alike but give different salts.
  EXPECT_NE(Crypto::authKey("caf\u00e9", "p"), Crypto::authKey("cafe\u0301", "p"))
      << "the login is only lower-cased, not normalised";
}

}  // namespace
}  // namespace tainik
