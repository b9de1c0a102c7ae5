#include "shell/app/page_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "base/uri.hpp"

namespace tainik {

namespace fs = std::filesystem;

std::optional<fs::path> resolvePageFile(const fs::path& webRoot, std::string_view encodedPath) {
  const auto decoded = percentDecode(encodedPath);
  // A NUL would cut the name short in the C library below us and make it name another file.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string_view relative = *decoded;
  if (relative == "/") {
    relative = "index.html";
  } else if (!relative.empty() && relative.front() == '/') {
    relative.remove_prefix(1);
  }
  if (relative.empty()) return std::nullopt;
  // Appending an absolute path would replace the root instead of extending it.
  const fs::path tail(relative);
  if (tail.has_root_path()) return std::nullopt;

  std::error_code ec;
  const fs::path root = fs::canonical(webRoot, ec);
  if (ec) return std::nullopt;
  // A trailing slash asks for a folder's listing, which the page never needs.
  if (relative.back() == '/') return std::nullopt;
  // canonical() follows links and removes "." and "..", so comparing with the canonical root
  // catches every way out.
  const fs::path file = fs::canonical(root / tail, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (rootEnd != root.end() || fileAt == file.end()) return std::nullopt;
  return file;
}

std::string_view mimeTypeFor(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace tainik
