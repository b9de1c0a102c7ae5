/*
 * Draws QR codes with the qrencode program, alters them with gdk-pixbuf and checks that
 * ZxingQrReader returns exactly the encoded text, or nothing where there is no code. Derived
 * images are made from a PNG, so that one is drawn first. A failed assertion in a helper returns
 * from the helper alone; the test goes on and its reads then fail as well.
 */
#include "platform/linux/zxing_qr_reader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "platform/linux/testing/child_process.hpp"

namespace tainik {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLink =
    "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";

// Draws `text` as a QR code with qrencode, the way a user's screenshot of one would look.
void qrencode(const fs::path& out, const std::string& text,
              const std::vector<std::string>& extra = {}) {
  // Modules of 6 pixels with a margin of 4 modules leave 24 white pixels on each side, the quiet
  // zone that a QR code needs.
  std::vector<std::string> argv = {"qrencode", "-o", out.string(), "-s", "6", "-m", "4"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(text);
  testkit::ChildProcess child(argv);
  ASSERT_TRUE(child.started()) << "qrencode is not installed";
  const auto status = child.wait(std::chrono::seconds(10));
  // The status is the raw waitpid() value, empty on a timeout, so it is unpacked in steps: an exit
  // code of 1 arrives as 256, not 1.
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Re-saves `from` as `to` in `format` after turning it by `degrees`.
void convert(const fs::path& from, const fs::path& to, const char* format, int degrees = 0) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(from.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  // The enum's values are the angles themselves, so only 0, 90, 180 and 270 may be passed. Even 0
  // gives a new image, which is why the source can be released at once.
  GdkPixbuf* turned = gdk_pixbuf_rotate_simple(image, static_cast<GdkPixbufRotation>(degrees));
  g_object_unref(image);
  ASSERT_TRUE(gdk_pixbuf_save(turned, to.c_str(), format, nullptr, nullptr));
  g_object_unref(turned);
}

TEST(ZxingQrReader, ReadsTheCodeInEveryFormAUserMightPick) {
  TempDir tmp;
  qrencode(tmp / "code.png", kLink);
  convert(tmp / "code.png", tmp / "code.jpg", "jpeg");
  convert(tmp / "code.png", tmp / "turned.png", "png", 90);
  convert(tmp / "code.png", tmp / "upside-down.bmp", "bmp", 180);
  // Black on a transparent background whose colour is black too.
  qrencode(tmp / "transparent.png", kLink, {"--foreground=000000FF", "--background=00000000"});
  // Text beyond ASCII shows that the reader returns UTF-8.
  qrencode(tmp / "cyrillic.png", "otpauth://totp/Банк:иван?secret=JBFHX9CSUMMI2IFV");

  const ZxingQrReader reader;
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"code.png", kLink},
      {"code.jpg", kLink},
      {"turned.png", kLink},
      {"upside-down.bmp", kLink},
      {"transparent.png", kLink},
      {"cyrillic.png", "otpauth://totp/Банк:иван?secret=JBFHX9CSUMMI2IFV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(reader.read(tmp / c.file), c.text);
  }
}

TEST(ZxingQrReader, FindsNothingWhereThereIsNoCode) {
  TempDir tmp;
  GdkPixbuf* blank = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 200);
  gdk_pixbuf_fill(blank, 0xffffffff);
  ASSERT_TRUE(gdk_pixbuf_save(blank, (tmp / "blank.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(blank);
  ASSERT_TRUE(writeFileDurably(tmp / "notes.png", "not an image at all"));
  ASSERT_TRUE(writeFileDurably(tmp / "empty.png", ""));
  fs::create_directory(tmp / "folder.png");

  const ZxingQrReader reader;
  // The blank image loads and simply holds no code; the other four already fail to load.
  for (const char* file : {"blank.png", "notes.png", "empty.png", "folder.png", "missing.png"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(reader.read(tmp / file), std::nullopt);
  }
}

TEST(ZxingQrReader, OneReaderServesSeveralWorkersAtOnce) {
  TempDir tmp;
  qrencode(tmp / "code.png", kLink);
  const ZxingQrReader reader;
  std::vector<std::future<std::optional<std::string>>> reads;
  for (int i = 0; i < 4; ++i) {
    // The explicit policy gives each read its own thread; the default one may put them off until
    // get() and run them one by one. The futures are declared last, so they are waited for before
    // the reader and the folder go.
    reads.push_back(std::async(std::launch::async, [&] { return reader.read(tmp / "code.png"); }));
  }
  for (auto& r : reads) EXPECT_EQ(r.get(), kLink);
}

}  // namespace
}  // namespace tainik
