#include "shell/line_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tainik {
namespace {

// Feeds `input` in pieces of `chunk` bytes to a reader with a limit of 8; "!" and the first bytes
// it kept stand for a line reported as too long.
std::vector<std::string> read(std::string_view input, std::size_t chunk) {
  std::vector<std::string> lines;
  LineReader reader(
      8, [&](SecretString& line) { lines.emplace_back(line); },
      [&](std::string_view head) { lines.push_back("!" + std::string(head)); });
  for (std::size_t at = 0; at < input.size(); at += chunk) reader.feed(input.substr(at, chunk));
  reader.finish();
  return lines;
}

TEST(LineReader, SplitsLinesAndDropsThoseOverTheLimit) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nbb\n", {"a", "bb"}},
      {"12345678\n", {"12345678"}},              // exactly the limit
      {"123456789\nok\n", {"!12345678", "ok"}},  // one byte over, and the stream goes on
      {"x\n" + std::string(100, 'y') + "\n\nz", {"x", "!yyyyyyyy", "", "z"}},
      {std::string(9, 'y'), {"!yyyyyyyy"}},  // over the limit when the stream ends
      {"tail", {"tail"}},                    // the last line needs no newline
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {1u, 3u, 1000u}) {
      EXPECT_EQ(read(c.input, chunk), c.lines) << c.input.substr(0, 12) << " by " << chunk;
    }
  }
}

}  // namespace
}  // namespace tainik
