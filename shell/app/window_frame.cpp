#include "shell/app/window_frame.hpp"

#include <algorithm>
#include <cstdint>

#include "base/file.hpp"
#include "base/json.hpp"

namespace tainik {
namespace {

std::optional<int> intMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  const auto n = wholeNumber(*v);
  // Screen coordinates are far from these bounds; anything near them is a damaged file.
  constexpr std::int64_t kLimit = 1 << 20;
  if (!n || *n < -kLimit || *n > kLimit) return std::nullopt;
  return static_cast<int>(*n);
}

json::object readObject(const std::filesystem::path& file) {
  const auto text = readFile(file);
  if (!text) return {};
  auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return {};
  // An entry with a number beyond the double range counts as absent: kept, the next save would
  // write it back as `Infinity` and the whole file would no longer read.
  eraseNonFinite(doc->as_object());
  return std::move(doc->as_object());
}

}  // namespace

std::optional<WindowFrame> WindowFrameFile::load(std::string_view name, int minWidth,
                                                 int minHeight) const {
  const json::object doc = readObject(file_);
  const json::value* entry = doc.if_contains(name);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const json::object& o = entry->as_object();
  const auto width = intMember(o, "width");
  const auto height = intMember(o, "height");
  if (!width || !height) return std::nullopt;
  WindowFrame frame;
  frame.width = std::max(*width, minWidth);
  frame.height = std::max(*height, minHeight);
  frame.x = intMember(o, "x");
  frame.y = intMember(o, "y");
  // A position is only useful whole.
  if (!frame.x || !frame.y) frame.x = frame.y = std::nullopt;
  if (const json::value* m = o.if_contains("maximized"); m != nullptr && m->is_bool()) {
    frame.maximized = m->as_bool();
  }
  return frame;
}

bool WindowFrameFile::save(std::string_view name, const WindowFrame& frame) const {
  json::object doc = readObject(file_);
  json::object entry{
      {"width", frame.width}, {"height", frame.height}, {"maximized", frame.maximized}};
  if (frame.x && frame.y) {
    entry["x"] = *frame.x;
    entry["y"] = *frame.y;
  }
  doc[name] = std::move(entry);
  return writeFileDurably(file_, compact(doc));
}

}  // namespace tainik
