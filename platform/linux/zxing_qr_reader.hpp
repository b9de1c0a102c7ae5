#pragma once

#include "platform/qr_reader.hpp"

namespace tainik {

// Reads QR codes with gdk-pixbuf (so any image format it has a loader for) and ZXing-cpp. Holds
// no state: one instance may serve any number of workers at once.
class ZxingQrReader final : public QrReader {
 public:
  std::optional<std::string> read(const std::filesystem::path& image) const override;
};

}  // namespace tainik
