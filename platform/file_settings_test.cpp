/*
 * Checks FileSettings from both sides: through its getters, and by reading the file it leaves
 * behind. Many tests open a second store over the same path, because only a new store shows what
 * was really written rather than what the first one held in memory. Defaults must be registered
 * again on each store, and leaving that out is how a test sees that a key is absent from the file.
 */
#include "platform/file_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/file.hpp"
#include "base/temp_dir.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// Reads the file without going through the store. A missing, unparsable or non-object file gives
// an empty object, so comparing with a non-empty one also proves that the file is valid JSON.
json::object fileObject(const fs::path& file) {
  const auto text = readFile(file);
  if (!text) return {};
  auto parsed = parseJson(*text);
  return parsed && parsed->is_object() ? parsed->get_object() : json::object{};
}

TEST(FileSettings, ValuesSurviveANewStoreOverTheSameFile) {
  TempDir tmp;
  const fs::path file = tmp / "app/settings.json";
  {
    FileSettings settings(file);
    settings.registerDefaults({{"clear", 30}});
    // Zero is chosen on purpose: a store that took it for "not set" would answer with the default
    // of 30.
    settings.set("clear", 0);
    settings.set("email", "a@b.c");
    settings.set("dark", true);
    settings.set("frame", json::object{{"w", 1060}, {"h", 740}});
  }
  FileSettings again(file);
  again.registerDefaults({{"clear", 30}});
  EXPECT_EQ(again.integer("clear"), 0) << "a stored value wins over the default";
  EXPECT_EQ(again.string("email"), "a@b.c");
  EXPECT_TRUE(again.boolean("dark"));
  EXPECT_EQ(again.value("frame"), json::value(json::object{{"w", 1060}, {"h", 740}}));
  EXPECT_EQ(again.value("missing"), std::nullopt);
}

TEST(FileSettings, TemporariesOfAKilledWriteAreCleanedAtTheNextStart) {
  TempDir tmp;
  const fs::path file = tmp / "app/settings.json";
  ASSERT_TRUE(writeFileDurably(file, R"({"clear":7})"));
  ASSERT_TRUE(writeFileDurably(tmp / "app/.settings.json.Ab12Cd", R"({"clear":)"));
  // Shares the prefix of a temporary but not the form of its ending, so the clean-up must leave it
  // alone.
  ASSERT_TRUE(writeFileDurably(tmp / "app/.settings.json.keep-me", "not ours"));
  // The constructor clears stale temporaries and then reads the file, so both effects can be
  // checked right after it.
  FileSettings settings(file);
  EXPECT_EQ(settings.integer("clear"), 7);
  EXPECT_FALSE(fs::exists(tmp / "app/.settings.json.Ab12Cd"));
  EXPECT_TRUE(fs::exists(tmp / "app/.settings.json.keep-me"));
}

TEST(FileSettings, DefaultsStayInMemory) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  {
    FileSettings settings(file);
    settings.registerDefaults({{"clear", 30}, {"lock", 300}});
    // Names only "lock", so "clear" keeps its 30: registrations merge key by key.
    settings.registerDefaults({{"lock", 600}});
    EXPECT_EQ(settings.integer("clear"), 30);
    EXPECT_EQ(settings.integer("lock"), 600) << "a later registration replaces an earlier one";
    // A change is needed to get a file written at all; the defaults must not slip into it along
    // with the email.
    settings.set("email", "a@b.c");
  }
  EXPECT_EQ(fileObject(file), (json::object{{"email", "a@b.c"}}));
  EXPECT_EQ(FileSettings(file).value("clear"), std::nullopt);
}

TEST(FileSettings, RemovingAValueFallsBackToTheDefault) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  FileSettings settings(file);
  settings.registerDefaults({{"clear", 30}});
  settings.set("clear", 5);
  settings.set("email", "a@b.c");
  // Setting nullopt removes the stored value, which uncovers the default below it.
  settings.set("clear", std::nullopt);
  EXPECT_EQ(settings.integer("clear"), 30);
  EXPECT_EQ(fileObject(file), (json::object{{"email", "a@b.c"}}));
  EXPECT_EQ(FileSettings(file).value("clear"), std::nullopt);
}

TEST(FileSettings, RemovingAValueThatIsNotThereLeavesTheFileAsItIs) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  const std::string text = "{ \"email\": \"a@b.c\" }\n";  // not as a write would lay it out
  ASSERT_TRUE(writeFileDurably(file, text));
  FileSettings settings(file);
  settings.registerDefaults({{"clear", 30}});
  settings.set("clear", std::nullopt);
  EXPECT_EQ(settings.integer("clear"), 30);
  // Compared as raw text, not as parsed JSON: a rewrite would keep the same values but lose the
  // spaces and the final newline.
  EXPECT_EQ(readFile(file), text);
}

TEST(FileSettings, AnUnusableFileIsAnEmptyStoreThatTheNextWriteReplaces) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no file at all
  } cases[] = {
      {"missing", nullptr},         {"empty", ""},
      {"not JSON", "{\"email\": "}, {"an array", "[1, 2]"},
      {"a string", "\"email\""},    {"binary", "\x89PNG\r\n\x1a\n\x00\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the file written by one case cannot hide the failure of the
    // next.
    TempDir tmp;
    const fs::path file = tmp / "settings.json";
    if (c.content) {
      ASSERT_TRUE(writeFileDurably(file, c.content));
    }
    FileSettings settings(file);
    EXPECT_EQ(settings.value("email"), std::nullopt);
    // The unusable content must not block saving: the file then holds this one key and nothing of
    // what was there.
    settings.set("email", "a@b.c");
    EXPECT_EQ(fileObject(file), (json::object{{"email", "a@b.c"}}));
  }
}

TEST(FileSettings, AValueJsonCannotWriteBackIsAbsentAndTheRestSurvivesTheNextWrite) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  // A double ends near 1.8e308, so 1e400 and -1e999 are out of range. One such number inside
  // "frame" drops the whole object, although its "h" is fine.
  ASSERT_TRUE(writeFileDurably(
      file, R"({"email":"a@b.c","clear":1e400,"frame":{"w":-1e999,"h":740},"theme":"dark"})"));
  FileSettings settings(file);
  settings.registerDefaults({{"clear", 30}});
  EXPECT_EQ(settings.integer("clear"), 30);
  EXPECT_EQ(settings.value("frame"), std::nullopt);
  // Changes an unrelated key to force a rewrite, which must carry over the good values and leave
  // out the two dropped ones.
  settings.set("icons", false);
  EXPECT_EQ(fileObject(file),
            (json::object{{"email", "a@b.c"}, {"theme", "dark"}, {"icons", false}}));
}

TEST(FileSettings, AFailedWriteKeepsTheValueForThisRun) {
  TempDir tmp;
  // A regular file in the folder's place makes the write fail for every user, even one whom folder
  // permissions would not stop.
  ASSERT_TRUE(writeFileDurably(tmp / "blocker", "a file where the folder should be"));
  FileSettings settings(tmp / "blocker/settings.json");
  settings.set("email", "a@b.c");
  EXPECT_EQ(settings.string("email"), "a@b.c");
  EXPECT_FALSE(fs::exists(tmp / "blocker/settings.json"));
}

}  // namespace
}  // namespace tainik
