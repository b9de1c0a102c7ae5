// A "vault:" request path, as WebKit hands it over, against a page folder with files, a
// subfolder, links that point inside and outside it, and a file beside it. Whatever resolves
// is a regular file strictly inside the page folder (after links are followed), never the
// file beside it, and the same path always resolves the same way; a media type is never empty.
#include <unistd.h>

#include <set>

#include "fuzz/fuzz_support.hpp"
#include "shell/app/page_files.hpp"

using namespace tainik;

namespace {

namespace fs = std::filesystem;

struct PageFolder {
  PageFolder() {
    fs::create_directories(dir / "web/css");
    fs::create_directories(dir / "web/empty");
    for (const char* file : {"web/index.html", "web/app.js", "web/css/site.css", "secret.txt",
                             "web/name with space.txt", "web/%41.txt"}) {
      FUZZ_CHECK(writeFileDurably(dir / file, "x"));
    }
    FUZZ_CHECK(::symlink("../secret.txt", (dir / "web/out").c_str()) == 0);
    FUZZ_CHECK(::symlink("css/site.css", (dir / "web/in.css").c_str()) == 0);
    FUZZ_CHECK(::symlink("..", (dir / "web/up").c_str()) == 0);
    FUZZ_CHECK(::symlink("/etc/passwd", (dir / "web/passwd").c_str()) == 0);
    root = fs::canonical(dir / "web");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && !entry.is_symlink()) inside.insert(entry.path());
    }
  }
  TempDir dir;
  fs::path root;
  std::set<fs::path> inside;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PageFolder page;
  const std::string_view path = fuzz::asView(data, size);
  const auto file = resolvePageFile(page.dir / "web", path);
  if (file) {
    FUZZ_CHECK(page.inside.count(*file) == 1);
    FUZZ_CHECK(!mimeTypeFor(*file).empty());
  }
  FUZZ_CHECK(resolvePageFile(page.dir / "web", path) == file);
  FUZZ_CHECK(!mimeTypeFor(fs::path(std::string(path))).empty());
  return 0;
}
