#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tainik {

// Where and how large a window was last left, so the next launch shows it the same way.
// Sizes are in GTK's logical pixels. The position is missing where the desktop does not reveal
// it (Wayland).
struct WindowFrame {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool operator==(const WindowFrame&) const = default;
};

// The app's window state file (one JSON object, a frame per window name, e.g.
// {"main": {"width": 1060, "height": 740, "x": 10, "y": 20, "maximized": false}}), read and
// rewritten whole. Other names in the file are kept. Loop thread only; one process owns the file.
class WindowFrameFile {
 public:
  explicit WindowFrameFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The frame saved under `name`, grown to at least the minimum size; nothing when the file or
  // the entry is missing or malformed.
  std::optional<WindowFrame> load(std::string_view name, int minWidth, int minHeight) const;
  // False when the file could not be written; the window then just opens centred next time.
  bool save(std::string_view name, const WindowFrame& frame) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tainik
