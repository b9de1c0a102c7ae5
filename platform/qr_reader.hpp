#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tainik {

// Finds QR codes in image files. Pure and thread-safe: call it on a worker.
class QrReader {
 public:
  virtual ~QrReader() = default;
  // The text of the first QR code found, or nothing (unreadable file, not an image, no code).
  virtual std::optional<std::string> read(const std::filesystem::path& image) const = 0;
};

}  // namespace tainik
