/*
 * Pins down the JSON form of the vault document and of the account's header record from both
 * sides: which texts are readable, and that what is written reads back equal. Most documents are
 * built from one header and one entry in raw text, which cases alter by replacing a fragment.
 * Reading is tried whole and byte by byte, and both ways must agree. Writing is tried as one
 * string and through a sink, including one that refuses a piece.
 */
#include "vault/records.hpp"

#include <gtest/gtest.h>

namespace tainik {
namespace {

// A member without outer braces, to be placed inside a document. The case "earlier headers" skips
// its first 8 characters, up to and including the opening brace, so a change to that beginning
// must change the offset too.
constexpr const char* kMeta =
    R"("meta":{"v":1,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","iter":600000,"check":"v1.x","updated":5})";
constexpr const char* kEntry =
    R"({"id":"a","coll":"vault","blob":"v1.y","updated":7,"deleted":false,"dirty":true,"seq":3})";

// `extra` lands after the cursors and must bring its own leading comma.
std::string doc(const std::string& entries, const std::string& extra = "") {
  return std::string("{") + kMeta + R"(,"entries":[)" + entries + R"(],"cursors":{"vault":4})" +
         extra + "}";
}

TEST(Records, ReadsAWellFormedDocument) {
  const auto stored = decodeStored(doc(kEntry));
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->meta);
  EXPECT_EQ(stored->meta->iter, 600000);
  EXPECT_EQ(stored->meta->updated, 5);
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0], (Entry{"a", "vault", "v1.y", 7, false, true, 3}));
  EXPECT_EQ(stored->cursors.at("vault"), 4);
}

TEST(Records, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const std::string entry = kEntry;
  // `from` must occur in kEntry exactly as written: otherwise find gives npos and replace throws.
  const auto withEntry = [&](const std::string& from, const std::string& to) {
    std::string e = entry;
    e.replace(e.find(from), from.size(), to);
    return doc(e);
  };
  // Wholeness goes by value, not spelling: 3.0 and 3e2 pass, 7.5 does not. 9223372036854775808 is
  // 2^63, one more than a signed 64-bit number holds.
  const Case cases[] = {
      {"no header", R"({"entries":[],"cursors":{}})", true},
      {"null header", R"({"meta":null,"entries":[],"cursors":{}})", true},
      {"header version 7",
       R"({"meta":{"v":7,"salt":"","iter":1,"check":"","updated":0},"entries":[],"cursors":{}})",
       true},
      {"unknown keys anywhere",
       doc(entry.substr(0, entry.size() - 1) + R"(,"x":[1]})", R"(,"y":{})"), true},
      {"whole number written with a fraction", withEntry(R"("seq":3)", R"("seq":3.0)"), true},
      {"whole number in exponent form", withEntry(R"("seq":3)", R"("seq":3e2)"), true},
      {"keys in another order", R"({"cursors":{},"entries":[]})", true},
      {"entry lacks seq", withEntry(R"(,"seq":3)", ""), false},
      {"deleted as 0", withEntry(R"("deleted":false)", R"("deleted":0)"), false},
      {"dirty as a string", withEntry(R"("dirty":true)", R"("dirty":"true")"), false},
      {"id as a number", withEntry(R"("id":"a")", R"("id":1)"), false},
      {"fractional time", withEntry(R"("updated":7)", R"("updated":7.5)"), false},
      {"time beyond 64 bits", withEntry(R"("updated":7)", R"("updated":9223372036854775808)"),
       false},
      {"entry not an object", doc("[]"), false},
      {"no cursors", R"({"entries":[]})", false},
      {"no entries", R"({"cursors":{}})", false},
      {"cursor not a number", R"({"entries":[],"cursors":{"vault":"1"}})", false},
      {"header missing a key",
       R"({"meta":{"v":1,"salt":"","iter":1,"check":""},"entries":[],"cursors":{}})", false},
      {"header not an object", R"({"meta":[],"entries":[],"cursors":{}})", false},
      {"top level an array", "[]", false},
      {"truncated", doc(kEntry).substr(0, 60), false},
      {"empty", "", false},
      {"a string cut short", "\"Q", false},
      {"a number cut short", "-", false},
      {"cut inside the entries", R"({"entries":[)", false},
      {"two documents", R"({"entries":[],"cursors":{}}{})", false},
      {"white space after the document",
       R"({"entries":[],"cursors":{}} )"
       "\n",
       true},
      {"stale entry", withEntry(R"("seq":3)", R"("seq":3,"stale":true)"), true},
      {"stale as 1", withEntry(R"("seq":3)", R"("seq":3,"stale":1)"), false},
      {"earlier headers", doc(kEntry, std::string(R"(,"earlier":[{)") + (kMeta + 8) + "]"), true},
      {"earlier not a list", doc(kEntry, R"(,"earlier":{})"), false},
      {"earlier header missing a key", doc(kEntry, R"(,"earlier":[{"v":1}])"), false},
      {"replaced versions waiting", withEntry(R"("seq":3)", R"("seq":3,"lost":"v1.a v1.b")"), true},
      {"replaced versions not text", withEntry(R"("seq":3)", R"("seq":3,"lost":["v1.a"])"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeStored(c.text).has_value(), c.readable) << c.name;
    // In pieces of one byte, the way a file read in blocks splits strings, keys and numbers.
    StoredReader reader;
    for (const char ch : c.text) reader.feed(std::string_view(&ch, 1));
    // Compares the documents themselves, not just whether there is one; two unreadable results
    // count as equal.
    EXPECT_EQ(reader.finish() == decodeStored(c.text), true) << c.name << ", in pieces";
  }
}

TEST(Records, WritesCompactJsonThatReadsBackTheSame) {
  Stored stored;
  stored.meta = Meta{1, "c2FsdA==", 600000, "v1.abc", 1700000000123};
  // The second entry takes the edges: an id whose quote, backslash and newline need escaping, an
  // empty blob, a time before 1970 and the largest signed 64-bit number.
  stored.entries = {{"b", "totp", "v1.b", 2, false, true, 0},
                    {"a\"\\\n", "vault", "", -1, true, false, 9223372036854775807}};
  // The eighth value is `stale`; the next entry spells it out as false to reach `lost`.
  stored.entries.push_back({"c", "vault", "v1.c", 3, false, true, 0, true});
  stored.entries.push_back({"d", "vault", "v1.d", 4, false, false, 2, false, "v1.e v1.f"});
  stored.cursors = {{"vault", 12}, {"totp", 0}};
  stored.earlier = {*stored.meta, Meta{1, "b2xk", 100000, "v1.old", 5}};
  const std::string text = encodeStored(stored);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Shows compactness because no string in this document holds a colon followed by a space.
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(decodeStored(text), stored);

  // In pieces: the same text, and nothing more once a piece is refused.
  std::string pieces;
  int calls = 0;
  // A piece size of 1 is reached at every entry, so the four entries and the closing part make
  // five calls.
  EXPECT_EQ(encodeStored(
                stored,
                [&](std::string_view p) {
                  ++calls;
                  pieces += p;
                  return 0;
                },
                1),
            0);
  EXPECT_EQ(pieces, text);
  EXPECT_GT(calls, 2);
  calls = 0;
  // The sink refuses its second piece: its own code must come back, and no third call may follow.
  EXPECT_EQ(encodeStored(
                stored, [&](std::string_view) { return ++calls == 2 ? 28 : 0; }, 1),
            28);
  EXPECT_EQ(calls, 2);

  // The two keys the reader requires are written even when empty, the optional ones are not.
  EXPECT_EQ(encodeStored(Stored{}), R"({"entries":[],"cursors":{}})");
}

// The account's header record hands on the earlier headers; a program that reads only the
// header (decodeMeta) still reads it, and one without them is a header with none.
TEST(Records, TheAccountsHeaderRecord) {
  const Meta now{1, "bm93", 600000, "v1.now", 9};
  const std::vector<Meta> prior{Meta{1, "b2xk", 600000, "v1.old", 5},
                                Meta{1, "bWlk", 100000, "v1.mid", 7}};
  const std::string text = encodeAccountHeader(now, prior);
  EXPECT_EQ(decodeAccountHeader(text), (AccountHeader{now, prior}));
  EXPECT_EQ(decodeMeta(text), now);
  EXPECT_EQ(encodeAccountHeader(now, {}), encodeMeta(now));
  EXPECT_EQ(decodeAccountHeader(encodeMeta(now)), (AccountHeader{now, {}}));

  // Thirteen headers stamped 0 to 12: the last ten start at 3.
  std::vector<Meta> many(kEarlierKept + 3, prior[0]);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].updated = static_cast<std::int64_t>(i);
  const auto kept = decodeAccountHeader(encodeAccountHeader(now, many))->prior;
  ASSERT_EQ(kept.size(), kEarlierKept);
  EXPECT_EQ(kept.front().updated, 3) << "the oldest go first";

  // Inserted before the closing brace, the list holds an incomplete header, a number and a good
  // header; just the last one survives.
  std::string odd = encodeMeta(now);
  odd.insert(odd.size() - 1, R"(,"prior":[{"v":1},7,)" + encodeMeta(prior[0]) + "]");
  EXPECT_EQ(decodeAccountHeader(odd), (AccountHeader{now, {prior[0]}}))
      << "what is not a header is left out";
  // A list of earlier headers does not stand in for the header itself.
  EXPECT_EQ(decodeAccountHeader(R"({"prior":[]})"), std::nullopt);
}

}  // namespace
}  // namespace tainik
