#include "platform/linux/zxing_qr_reader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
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
    "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example";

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
  qrencode(tmp / "cyrillic.png", "otpauth://totp/Банк:иван?secret=JBSWY3DPEHPK3PXP");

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
      {"cyrillic.png", "otpauth://totp/Банк:иван?secret=JBSWY3DPEHPK3PXP"},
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

// A valid black-and-white PNG of `side` x `side` pixels, all white: one bit a pixel, so even a
// huge one is a few kilobytes once compressed.
std::string blankPng(std::uint32_t side) {
  const auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  const auto chunk = [&](const char* type, const std::string& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string header;
  be32(header, side);
  be32(header, side);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, plain
  chunk("IHDR", header);
  const std::size_t row = 1 + (side + 7) / 8;  // filter byte, then the bits
  std::string rows;
  rows.reserve(row * side);
  for (std::uint32_t y = 0; y < side; ++y) rows += '\0' + std::string(row - 1, '\xff');
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9),
            Z_OK);
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

TEST(ZxingQrReader, RefusesImagesLargerThanItsLimitBeforeDecodingThem) {
  TempDir tmp;
  qrencode(tmp / "code.png", kLink);  // 6-pixel modules: a few hundred pixels a side
  EXPECT_EQ(ZxingQrReader().read(tmp / "code.png"), kLink);
  EXPECT_EQ(ZxingQrReader(100 * 100).read(tmp / "code.png"), std::nullopt);

  // 16000 x 16000 pixels in about 40 KB: decoded it would hold 768 MB of pixels. Read in a child
  // so that its peak memory is its own.
  const std::string huge = blankPng(16000);
  ASSERT_LT(huge.size(), 100'000u);
  ASSERT_TRUE(writeFileDurably(tmp / "huge.png", huge));
  const pid_t pid = ::fork();
  if (pid == 0) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const bool nothing = !ZxingQrReader().read(tmp / "huge.png");
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (!nothing) ::_exit(1);
    ::_exit(after.ru_maxrss - before.ru_maxrss < 100 * 1024 ? 0 : 2);  // in KiB
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read as an image; 2: decoded, by its peak memory";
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
