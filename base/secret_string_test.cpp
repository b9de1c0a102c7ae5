#include "base/secret_string.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "base/wiping_resource.hpp"

namespace tainik {
namespace {

// Whether `text` occurs anywhere in the bytes of `area`. Out of line: inlined, the compiler would
// take the bytes of an object whose destructor has run for undefined and say so.
__attribute__((noinline)) bool holds(const unsigned char* area, std::size_t size,
                                     std::string_view text) {
  return ::memmem(area, size, text.data(), text.size()) != nullptr;
}

// The inline buffer is inside the object, so the object's own bytes show what is left of a text
// once its destructor has run: short texts live there, and growth and moves leave bytes behind.
TEST(SecretString, LeavesNothingInItsOwnBytes) {
  struct Case {
    const char* name;
    std::function<void(SecretString&)> use;
    std::string_view secret;
  };
  const Case cases[] = {
      {"short, inline", [](SecretString& s) { s = "hunter2"; }, "hunter2"},
      {"grown from inline to the heap",
       [](SecretString& s) {
         s = "0123456789abcd";
         s.append(100, '-');
       },
       "89abcd"},
      {"moved from while inline",
       [](SecretString& s) {
         s = "short-secret";
         SecretString taken(std::move(s));
       },
       "ort-secret"},
      {"wiped and reused",
       [](SecretString& s) {
         s = "first-one";
         s.wipeAll();
         s += "x";
       },
       "first-one"},
  };
  for (const Case& c : cases) {
    alignas(SecretString) unsigned char area[sizeof(SecretString)] = {};
    auto* s = new (area) SecretString();
    c.use(*s);
    s->~SecretString();
    EXPECT_FALSE(holds(area, sizeof area, c.secret)) << c.name;
  }
}

TEST(SecretString, ReadsAndConvertsLikeAString) {
  SecretString s("пароль");
  s += ", ещё";
  const std::string_view view = s;
  EXPECT_EQ(view, "пароль, ещё");
  EXPECT_EQ(std::string(s), "пароль, ещё");
  SecretString joined = SecretString("a") + "b";
  EXPECT_EQ(joined, "ab");
  s.wipeAll();
  EXPECT_TRUE(s.empty());
}

TEST(SecretJson, ParsesIntoWipingStorageAndRefusesWhatCannotBeWrittenBack) {
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {R"({"pass":"x","n":[1,2.5,true,null]})", true},
      {R"("just a string")", true},
      {R"({"n":1e400})", false},  // infinity would come back as `Infinity`
      {R"({"a":1} trailing)", false},
      {R"({"a":)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::optional<json::value> v = parseSecretJson(c.text);
    ASSERT_EQ(v.has_value(), c.parses) << c.text;
    if (!v) continue;
    EXPECT_TRUE(v->storage() == wipingStorage()) << c.text;
    EXPECT_EQ(std::string_view(secretJson(*v)), json::serialize(*v)) << c.text;
  }
}

TEST(SecretJson, WritesLongValuesWhole) {
  // Longer than the writer's buffer, so the text is written in several pieces.
  json::object o;
  o["notes"] = std::string(10000, 'n');
  o["pass"] = "тайна";
  SecretString out("[");
  appendJson(out, o);
  EXPECT_EQ(std::string_view(out).substr(1), json::serialize(o));
}

}  // namespace
}  // namespace tainik
