#include "platform/linux/zxing_qr_reader.hpp"

// ZXing 1.4 gives text as UTF-8 only when asked to.
#define ZX_USE_UTF8 1

#include <ZXing/ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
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

}  // namespace

std::optional<std::string> ZxingQrReader::read(const std::filesystem::path& image) const {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), nullptr);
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
