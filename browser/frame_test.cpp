/*
 * Checks that FrameReader gives the same bodies however the stream is cut, and that an oversized
 * length stops it for good. Input is built with appendFrame(), so both directions are exercised
 * together.
 */
#include "browser/frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tainik {
namespace {

std::string framed(std::string_view body) {
  SecretString out;
  appendFrame(out, body);
  return std::string(out);
}

TEST(FrameTest, CutsAStreamIntoFramesWhateverPiecesItComesIn) {
  const std::string stream = framed("{\"a\":1}") + framed("") + framed("{\"b\":2}");
  // Pieces of 1 and 3 bytes split even the four-byte prefix; the last size delivers all 26 bytes
  // at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(reader.feed(std::string_view(stream).substr(at, piece),
                              [&](std::string_view body) { bodies.emplace_back(body); }));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"a\":1}", "", "{\"b\":2}"})) << piece;
    EXPECT_FALSE(reader.partial());
  }
}

TEST(FrameTest, RefusesAFrameOverOneMegabyteForGood) {
  FrameReader reader;
  std::string big(4, '\0');
  const std::uint32_t length = kMaxFrame + 1;
  std::memcpy(big.data(), &length, sizeof(length));
  int seen = 0;
  // The prefix alone is enough for the refusal; no body has to arrive.
  EXPECT_FALSE(reader.feed(big, [&](std::string_view) { ++seen; }));
  // This frame is valid, so only the remembered broken state can refuse it.
  EXPECT_FALSE(reader.feed(framed("{}"), [&](std::string_view) { ++seen; }));
  EXPECT_EQ(seen, 0);
  // Exactly the limit is a frame.
  FrameReader fits;
  const std::string body(kMaxFrame, 'x');
  EXPECT_TRUE(fits.feed(framed(body), [&](std::string_view b) { seen += b.size() == kMaxFrame; }));
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace tainik
