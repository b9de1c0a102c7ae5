/*
 * Builds a small web folder on disk, with files and links that tempt a lookup to leave it, and
 * checks which request paths resolve and to what. A second group checks media types by name alone,
 * without touching the disk.
 */
#include "shell/app/page_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/temp_dir.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, since ofstream does not. The temporary stream closes
// at the end of its statement, so the text is on disk before the caller goes on.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A resources folder with a page inside and a secret file beside it, the way an installed app
// keeps its web folder next to other data that must stay out of reach.
class PageFilesTest : public ::testing::Test {
 protected:
  // The files come before the links because create_symlink does not create the folder a link is
  // placed in.
  void SetUp() override {
    writeText(root() / "index.html", "<p>page</p>");
    writeText(root() / "js" / "app.js", "app");
    writeText(root() / "web secret.txt", "spaced");
    writeText(dir_ / "secret.txt", "outside");
    writeText(dir_ / "web-other" / "x.txt", "sibling");
    fs::create_symlink(dir_ / "secret.txt", root() / "leak.txt");
    // Points at the folder above the root, so "/up/secret.txt" holds no ".." and looks inside
    // until the link is followed.
    fs::create_symlink(dir_.path(), root() / "up");
    fs::create_symlink(root() / "js" / "app.js", root() / "alias.js");
  }
  fs::path root() const { return dir_ / "web"; }

  // Parent of the web root, which leaves room for files that exist but lie outside it.
  TempDir dir_;
};

TEST_F(PageFilesTest, ServesOnlyRegularFilesInsideTheRoot) {
  struct Case {
    std::string path;
    std::optional<std::string> file;  // relative to the root; nothing when refused
  };
  // Rows marked with nothing fail for different reasons. "/js/%2e%2e%2f%2e%2e%2fsecret.txt"
  // decodes to "/js/../../secret.txt" and climbs out to an existing file, while "//etc/passwd"
  // loses one slash and is still absolute, so it is refused before any lookup.
  const Case cases[] = {
      {"/index.html", "index.html"},
      {"/", "index.html"},
      {"/js/app.js", "js/app.js"},
      {"/js/../index.html", "index.html"},
      {"/js/%2e%2e/index.html", "index.html"},
      {"/web%20secret.txt", "web secret.txt"},
      {"/%6As/app.js", "js/app.js"},
      {"/alias.js", "js/app.js"},  // a link that stays inside
      {"", std::nullopt},          // the root itself
      {"/js", std::nullopt},       // a folder
      {"/js/", std::nullopt},
      {"/missing.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/%2E%2E%2fsecret.txt", std::nullopt},
      {"/js/%2e%2e%2f%2e%2e%2fsecret.txt", std::nullopt},
      {"/../web-other/x.txt", std::nullopt},  // a sibling whose name starts like the root's
      {"//etc/passwd", std::nullopt},
      {"/%2fetc/passwd", std::nullopt},
      {"/index.html%00.png", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%ff.html", std::nullopt},
      {"/leak.txt", std::nullopt},
      {"/up/secret.txt", std::nullopt},
  };
  // Resolved paths come back canonical, so the expected ones must start from the canonical root
  // too, or a link above the temporary folder would make them differ.
  const fs::path canonicalRoot = fs::canonical(root());
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    const auto resolved = resolvePageFile(root(), c.path);
    if (c.file) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, canonicalRoot / *c.file);
    } else {
      // The streamed value is evaluated only when the check fails, which is when there is one to
      // dereference.
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    }
  }
}

// The root's own canonical() call fails here and gives an empty result instead of an exception.
TEST_F(PageFilesTest, ARootThatDoesNotExistServesNothing) {
  EXPECT_FALSE(resolvePageFile(dir_ / "nowhere", "/index.html").has_value());
}

TEST(MimeTypeFor, KnownWebTypesAndTheRest) {
  // Only the last extension counts: "app.js.map" is looked up as ".map" and "page.html.bak" as
  // ".bak".
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"a/b/app.js", "text/javascript"},
      {"mod.mjs", "text/javascript"},
      {"style.CSS", "text/css"},
      {"hub.json", "application/json"},
      {"icon.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"notes.txt", "text/plain"},
      {"app.js.map", "application/json"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".html", "application/octet-stream"},  // a hidden file, not an extension
      {"page.html.bak", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) {
    EXPECT_EQ(mimeTypeFor(file), type) << file;
  }
}

}  // namespace
}  // namespace tainik
