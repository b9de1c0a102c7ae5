#pragma once

#include <cstdint>

#include "platform/qr_reader.hpp"

namespace tainik {

// Reads QR codes with gdk-pixbuf (so any image format it has a loader for) and ZXing-cpp. Holds
// no state: one instance may serve any number of workers at once.
//
// An image larger than `maxPixels` is refused as having no code, before its pixels are decoded:
// a small PNG can claim 16000 x 16000 pixels and would take a gigabyte to hold. 25 megapixels is
// far beyond any screenshot or photo of a code, and costs about 100 MB while it is read.
class ZxingQrReader final : public QrReader {
 public:
  static constexpr std::int64_t kMaxPixels = 25'000'000;

  explicit ZxingQrReader(std::int64_t maxPixels = kMaxPixels) : maxPixels_(maxPixels) {}
  std::optional<std::string> read(const std::filesystem::path& image) const override;

 private:
  std::int64_t maxPixels_;
};

}  // namespace tainik
