#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tainik {
namespace {

TEST(IsFiniteJson, FindsANonFiniteNumberAtAnyDepth) {
  // Boost.JSON reads numbers beyond the double range as infinities instead of refusing them.
  ASSERT_TRUE(std::isinf(json::parse("1e400").as_double()));
  const std::pair<const char*, bool> cases[] = {
      {"1", true},
      {"-1.5e308", true},
      {"18446744073709551616", true},
      {R"({"a":[1,2.5,{"b":"1e400"}],"c":null})", true},
      {"1e400", false},
      {"-1e400", false},
      {R"({"id":1e400,"body":{}})", false},
      {R"({"a":[1,2.5,{"b":-1e999}]})", false},
      {"[[[[[[[[[[[[[[[[[[[[1e400]]]]]]]]]]]]]]]]]]]]", false},
  };
  for (const auto& [text, finite] : cases) {
    const json::value v = json::parse(text);
    EXPECT_EQ(isFiniteJson(v), finite) << text;
    if (v.is_object()) {
      EXPECT_EQ(isFiniteJson(v.get_object()), finite) << text;
    }
  }
}

TEST(EraseNonFinite, KeepsEveryOtherMember) {
  json::object o =
      json::parse(R"({"a":1,"b":1e400,"c":{"d":[-1e999]},"e":"1e400","f":2.5})").as_object();
  eraseNonFinite(o);
  EXPECT_EQ(o, json::parse(R"({"a":1,"e":"1e400","f":2.5})").as_object());
}

TEST(IsFiniteJson, SeesNaNAndValuesBuiltInCode) {
  json::object item{{"t", "login"}};
  EXPECT_TRUE(isFiniteJson(item));
  item["n"] = json::array{1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(isFiniteJson(item));
  // Deeper than the parser would ever nest.
  json::value deep = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 10000; ++i) deep = json::array{std::move(deep)};
  EXPECT_FALSE(isFiniteJson(deep));
}

}  // namespace
}  // namespace tainik

namespace tainik {
namespace {

// Every character that needs an escape, at every offset within an eight-byte word and next to
// bytes above 0x7f, reads back as the text it was written from.
// The settings and the bridge's arguments read numbers and switches with these: a value that
// does not convert takes the caller's fallback, so what counts as convertible is the contract.
TEST(SettingConversions, ReadWholeNumbersAndSwitches) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> integer;
    std::optional<bool> boolean;
  };
  const Case kCases[] = {
      {"5", 5, std::nullopt},
      {"-3", -3, std::nullopt},
      {"1", 1, true},
      {"0", 0, false},
      {"1.0", 1, true},
      {"0.0", 0, false},
      {"1e3", 1000, std::nullopt},
      {"2.5", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"9.3e18", std::nullopt, std::nullopt},
      {"true", std::nullopt, true},
      {"false", std::nullopt, false},
      {"\"1\"", std::nullopt, std::nullopt},
      {"\"true\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const json::value v = json::parse(c.text);
    EXPECT_EQ(toInteger(v), c.integer);
    EXPECT_EQ(toBoolean(v), c.boolean);
  }
}

TEST(AppendJsonString, EscapesWhateverNeedsItWherever) {
  EXPECT_EQ(
      [] {
        std::string out;
        appendJsonString(out, "a\"b\\c\nd\x01");
        return out;
      }(),
      R"("a\"b\\c\nd\u0001")");
  const std::string specials = std::string("\"\\\n\r\t\b\f\x01\x1f", 9) + std::string(1, '\0');
  for (const char special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text =
          "0123456789ABCDEFGHIJ"
          "абв\x7f"
          "0123456789";
      text.insert(at, 1, special);
      std::string out = "prefix";
      appendJsonString(out, text);
      const auto back = json::parse(std::string_view(out).substr(6));
      ASSERT_TRUE(back.is_string());
      EXPECT_EQ(std::string_view(back.get_string()), text) << "at " << at;
    }
  }
}

}  // namespace
}  // namespace tainik
