/*
 * Runs LineSession over a Bridge on the test engine, gathering what it writes in `out`. A
 * request's reply arrives once loop.drain() has run the queued work, whereas bad messages and
 * events are written during the call itself. The last test adds a second session that can also
 * write parts of a line.
 */
#include "shell/line_session.hpp"

#include <gtest/gtest.h>

#include "engine/engine_test_support.hpp"

namespace tainik {
namespace {

class LineSessionTest : public EngineTest {
 protected:
  LineSessionTest() {
    bridge = std::make_unique<Bridge>(
        engine(), loop,
        Bridge::Host{[](auto&, auto chosen) { chosen(std::nullopt); },
                     [](bool) {},
                     [](const std::string&, auto opened) { opened(false); },
                     {},
                     false});
    session = std::make_unique<LineSession>(
        *bridge, [this](std::string_view line) { out.emplace_back(line); }, [this] { ++finished; });
  }

  // Declared before the session, which holds a reference to it, so that the session is destroyed
  // first.
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<LineSession> session;
  std::vector<std::string> out;
  int finished = 0;
};

TEST_F(LineSessionTest, RepliesCarryTheirIds) {
  session->line(R"({"id":"a","body":{"method":"touch"}})");
  session->line(R"({"id":{"n":[1]},"body":{"method":"nope"}})");
  session->line("");
  session->line("not json");
  session->line(R"({"id":7})");
  session->line(R"([1])");
  // A number beyond the double range, anywhere in the line, would be written back as Infinity.
  session->line(R"({"id":1e400,"body":{"method":"touch"}})");
  session->line(
      R"({"id":8,"body":{"method":"item.save","args":{"item":{"t":"note","n":-1e999}}}})");
  loop.drain();
  // Eight lines give seven replies, as the blank one gets none. The malformed ones are answered at
  // once and so come ahead of the first two requests. Id 7 survives because its line parses and
  // only lacks a body; id 8 is lost with its whole line, which -1e999 makes malformed.
  EXPECT_EQ(out, (std::vector<std::string>{
                     R"({"id":null,"error":"bad message"})",
                     R"({"id":7,"error":"bad message"})",
                     R"({"id":null,"error":"bad message"})",
                     R"({"id":null,"error":"bad message"})",
                     R"({"id":null,"error":"bad message"})",
                     R"({"id":"a","ok":null})",
                     R"({"id":{"n":[1]},"error":"unknown method"})",
                 }));
}

// The first head breaks off inside the body, after a whole id; the second ends before any id,
// hence null.
TEST_F(LineSessionTest, ALineTooLongIsAnsweredWithTheIdItBeginsWith) {
  session->oversized(R"({"id":"restore-1","body":{"method":"backup.import","args":{"text":"{)");
  session->oversized(R"({"body":{"method":"backup.import","args":{"text":"{)");
  EXPECT_EQ(out, (std::vector<std::string>{R"({"id":"restore-1","error":"bad message"})",
                                           R"({"id":null,"error":"bad message"})"}));
}

TEST_F(LineSessionTest, FinishesOnlyWhenNothingIsInFlight) {
  session->line(R"({"id":1,"body":{"method":"vault.create","args":{"password":"correct horse"}}})");
  // The request stays in flight until its reply is written, so the end of input alone must not
  // call `finished`.
  session->endOfInput();
  EXPECT_EQ(finished, 0) << "the create is still deriving its key";
  loop.drain();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(out.back(), R"({"id":1,"ok":null})");
}

TEST_F(LineSessionTest, EventsAreLines) {
  session->event("state", R"({"locked":true})");
  EXPECT_EQ(out.back(), R"({"event":"state","payload":{"locked":true}})");
}

// A session that can write parts of a line sends a spilled payload as it comes; one that
// cannot still sends it whole. Either way the reader gets the one line.
TEST_F(LineSessionTest, ASpilledEventIsOneLine) {
  const auto payload = [](SecretString& out, const Spill& spill) {
    out += "[\"a\"";
    // Empty in a session without a writePart, where calling it would throw.
    if (spill) spill(out);
    out += ",\"b\"";
    if (spill) spill(out);
    out += ']';
  };
  session->event("state", payload);
  EXPECT_EQ(out.back(), R"({"event":"state","payload":["a","b"]})");

  std::string written;
  std::vector<std::size_t> partSizes;
  LineSession parted(
      *bridge, [&](std::string_view line) { written += std::string(line) + "\n"; }, [] {},
      [&](std::string_view part) {
        partSizes.push_back(part.size());
        written += part;
      });
  parted.event("state", payload);
  EXPECT_EQ(written, R"({"event":"state","payload":["a","b"]})"
                     "\n");
  // The text up to the payload is 27 bytes and ["a" is 4, so the first part has 31; ,"b" makes the
  // second. The closing ]} goes through writeLine instead.
  EXPECT_EQ(partSizes, (std::vector<std::size_t>{31, 4}));
}

}  // namespace
}  // namespace tainik
