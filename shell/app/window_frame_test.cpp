/*
 * Saves and loads window frames through real files in a temporary folder, then feeds the loader
 * damaged text. Together the tests fix what survives a rewrite, what is refused and what is
 * corrected.
 */
#include "shell/app/window_frame.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/file.hpp"
#include "base/temp_dir.hpp"

namespace tainik {
namespace {

TEST(WindowFrameFile, SavedFrameComesBackAndOtherWindowsAreKept) {
  TempDir dir;
  // Nothing has made the "app" folder, so the first save has to create it as well.
  const WindowFrameFile file(dir / "app" / "window.json");
  EXPECT_FALSE(file.load("main", 420, 620).has_value());

  // The negative y must come back unchanged: the minimums passed to load raise sizes, not
  // positions.
  const WindowFrame main{800, 700, 12, -30, true};
  const WindowFrame other{500, 640, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(file.save("other", other));
  // This second save rewrites the whole file, so "other" survives only if it was read back first.
  ASSERT_TRUE(file.save("main", main));
  EXPECT_EQ(file.load("main", 420, 620), main);
  EXPECT_EQ(file.load("other", 420, 620), other);
}

TEST(WindowFrameFile, AnEntryJsonCannotWriteBackIsDroppedNotWrittenBack) {
  TempDir dir;
  const std::filesystem::path path = dir / "window.json";
  // 1e400 is beyond the double range, so the whole "other" entry is dropped on reading.
  ASSERT_TRUE(writeFileDurably(path, R"({"other": {"width": 1e400, "height": 700}})"));
  const WindowFrameFile file(path);
  const WindowFrame main{800, 700, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(file.save("main", main));
  // Comparing the raw text also shows that x and y are left out when there is no position.
  EXPECT_EQ(readFile(path), R"({"main":{"width":800,"height":700,"maximized":false}})");
  EXPECT_EQ(file.load("main", 420, 620), main);
}

TEST(WindowFrameFile, DamagedOrTooSmallEntries) {
  struct Case {
    const char* text;
    std::optional<WindowFrame> frame;
  };
  // 9e99 is a finite double, so the limit on coordinates refuses it, not the check for infinity. A
  // height of -5 is within that limit and is raised to 620. A "maximized" of 1 is not a boolean,
  // so it stays false without spoiling the frame.
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"main": 3})", std::nullopt},
      {R"({"main": {"width": 900}})", std::nullopt},
      {R"({"main": {"width": "900", "height": 700}})", std::nullopt},
      {R"({"main": {"width": 9e99, "height": 700}})", std::nullopt},
      {R"({"main": {"width": 900, "height": 700}})", WindowFrame{900, 700, {}, {}, false}},
      // Never smaller than the window allows.
      {R"({"main": {"width": 10, "height": -5}})", WindowFrame{420, 620, {}, {}, false}},
      // Half a position is no position.
      {R"({"main": {"width": 900, "height": 700, "x": 4}})", WindowFrame{900, 700, {}, {}, false}},
      {R"({"main": {"width": 900, "height": 700, "x": 4, "y": 5, "maximized": 1}})",
       WindowFrame{900, 700, 4, 5, false}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row overwrites the same file, which works because load reads it afresh every time.
    ASSERT_TRUE(writeFileDurably(dir / "window.json", c.text));
    EXPECT_EQ(WindowFrameFile(dir / "window.json").load("main", 420, 620), c.frame);
  }
}

}  // namespace
}  // namespace tainik
