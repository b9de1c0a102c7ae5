#include "platform/linux/zxing_qr_reader.hpp"

// ZXing 1.4 gives text as UTF-8 only when asked to.
#define ZX_USE_UTF8 1

#include <ZXing/ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace tainik {
namespace {

// The image as 8-bit grey levels, translucent pixels laid over white: a code drawn on a
// transparent background is black on "nothing", whose colour channels are often black too.
std::vector<std::uint8_t> greyOverWhite(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += channels) {
      // ITU-R BT.601 luma weights in 1/1024ths.
      unsigned luma = (306u * p[0] + 601u * p[1] + 117u * p[2] + 512u) >> 10;
      if (alpha) luma = (luma * p[3] + 255u * (255u - p[3]) + 127u) / 255u;
      grey[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(luma);
    }
  }
  return grey;
}

struct SizeCheck {
  std::int64_t maxPixels = 0;
  bool tooLarge = false;
};

// The loader announces the size from the image's header, before it allocates any pixels. Asked
// for a size of 0 x 0 the loaders give up decoding, and the feeding stops.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > check->maxPixels) {
    check->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// The image's first frame, or nothing when it is unreadable or larger than `maxPixels`.
GdkPixbuf* loadWithin(const std::filesystem::path& image, std::int64_t maxPixels) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(image.c_str(), "rbe"), std::fclose);
  if (!file) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{maxPixels};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
  bool fed = true;
  // Small pieces: a loader decodes all it is handed at once, and a whole small file of a huge
  // image would otherwise be decoded in the same write as its header.
  std::vector<guchar> chunk(4096);
  for (std::size_t n;
       !check.tooLarge && (n = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
    if (!gdk_pixbuf_loader_write(loader, chunk.data(), n, nullptr)) {
      fed = false;
      break;
    }
  }
  // Closing reports a truncated or broken file; it must happen even then, to free the loader's
  // state.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* pixbuf = nullptr;
  if (fed && closed && !check.tooLarge && std::ferror(file.get()) == 0) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::optional<std::string> ZxingQrReader::read(const std::filesystem::path& image) const {
  GdkPixbuf* pixbuf = loadWithin(image, maxPixels_);
  if (!pixbuf) return std::nullopt;
  const bool usable =
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_n_channels(pixbuf) >= (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  std::vector<std::uint8_t> grey;
  if (usable) grey = greyOverWhite(pixbuf);
  g_object_unref(pixbuf);
  if (!usable || grey.empty()) return std::nullopt;

  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  try {
    const ZXing::ImageView view(grey.data(), width, height, ZXing::ImageFormat::Lum);
    for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
      if (result.isValid()) return result.text();
    }
  } catch (...) {
    // Whatever ZXing throws on a strange image means the same as finding no code.
  }
  return std::nullopt;
}

}  // namespace tainik
