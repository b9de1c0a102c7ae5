#include "shell/line_id.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

TEST(LineId, FromTheFirstBytesOfALine) {
  const std::pair<std::string_view, const char*> cases[] = {
      {R"({"id":7,"body":{"method":"csv.import","args":{"text":"a,b)", "7"},
      {R"(  { "id" : "big" , "body")", R"("big")"},
      {R"({"id":{"n":[1,"}"]},"body":{)", R"({"n":[1,"}"]})"},
      {R"({"i\u0064":null,"body")", "null"},
      {R"({"x":[1,2],"y":"z","id":-3.5,"body":)", "-3.5"},
      {R"({"id":1,"id":[2],"body":)", "[2]"},  // the last, as a whole line is read
      {R"({"id":1,"id":[2)", "1"},             // the last the head holds whole
      // Not (yet) there, or no id at all.
      {R"({"body":{"method":"csv.import","args":{"text":"id")", nullptr},
      {R"({"id":12)", nullptr},  // the number may go on
      {R"({"id":"cut sh)", nullptr},
      {R"({"id":1e400,"body")", nullptr},
      {R"({"id" 7,"body")", nullptr},
      {R"([{"id":7}])", nullptr},
      {"", nullptr},
  };
  for (const auto& [head, id] : cases) {
    const std::optional<json::value> found = idOfLineStart(head);
    if (id == nullptr) {
      EXPECT_FALSE(found) << head;
    } else {
      ASSERT_TRUE(found) << head;
      EXPECT_EQ(*found, json::parse(id)) << head;
    }
  }
}

}  // namespace
}  // namespace tainik
