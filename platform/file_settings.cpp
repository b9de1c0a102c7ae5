#include "platform/file_settings.hpp"

#include <utility>

#include "base/file.hpp"

namespace tainik {
namespace {

json::object load(const std::filesystem::path& file) {
  // A write cut short by a crash leaves its temporary file behind. Several programs may share
  // this file (the test suite of every data folder), so only temporaries no writer holds go.
  removeStaleTemporaries(file);
  json::object stored;
  const auto text = readFile(file);
  if (!text) return stored;
  if (auto parsed = parseJson(*text); parsed && parsed->is_object()) {
    stored = std::move(parsed->get_object());
  }
  // A value holding a number beyond the double range counts as absent: kept, it would be written
  // back as `Infinity` with the next change and the whole file would no longer read.
  eraseNonFinite(stored);
  return stored;
}

}  // namespace

FileSettings::FileSettings(std::filesystem::path file)
    : LayeredSettings(load(file)), file_(std::move(file)) {}

void FileSettings::save(const json::object& stored) { writeFileDurably(file_, compact(stored)); }

}  // namespace tainik
