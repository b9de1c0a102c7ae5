#include "platform/file_settings.hpp"

#include <utility>

#include "base/file.hpp"

namespace tainik {

FileSettings::FileSettings(std::filesystem::path file) : file_(std::move(file)) {
  // A write cut short by a crash leaves its temporary file behind. Several programs may share
  // this file (the test suite of every data folder), so only temporaries no writer holds go.
  removeStaleTemporaries(file_);
  const auto text = readFile(file_);
  if (!text) return;
  if (auto parsed = parseJson(*text); parsed && parsed->is_object()) {
    stored_ = std::move(parsed->get_object());
  }
  // A value holding a number beyond the double range counts as absent: kept, it would be written
  // back as `Infinity` with the next change and the whole file would no longer read.
  eraseNonFinite(stored_);
}

void FileSettings::registerDefaults(const json::object& defaults) {
  for (const auto& [key, value] : defaults) defaults_[key] = value;
}

std::optional<json::value> FileSettings::value(std::string_view key) const {
  if (const auto* v = stored_.if_contains(key)) return *v;
  if (const auto* v = defaults_.if_contains(key)) return *v;
  return std::nullopt;
}

void FileSettings::set(std::string_view key, std::optional<json::value> value) {
  if (value) {
    stored_[key] = std::move(*value);
  } else if (!stored_.erase(key)) {
    return;  // nothing changed, so the file need not be touched
  }
  writeFileDurably(file_, compact(stored_));
}

}  // namespace tainik
