// The settings file: whatever the file holds, every value read is one JSON can write, a change
// writes a file that reads back as JSON holding the change and every other value as it was read.
#include "base/json.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/file_settings.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TempDir dir;
  const std::filesystem::path file = dir / "settings.json";
  FUZZ_CHECK(writeFileDurably(file, fuzz::asView(data, size)));

  FileSettings settings(file);
  json::object before;
  if (const auto parsed = parseJson(fuzz::asView(data, size)); parsed && parsed->is_object()) {
    for (const auto& [key, value] : parsed->get_object()) {
      const std::optional<json::value> read = settings.value(key);
      if (read) {
        FUZZ_CHECK(isFiniteJson(*read));
        before[key] = *read;
      }
    }
  }

  settings.set("theme", "dark");
  const std::optional<json::value> written = parseJson(readFile(file).value_or(""));
  FUZZ_CHECK(written && written->is_object() && isFiniteJson(*written));
  before["theme"] = "dark";
  FUZZ_CHECK(fuzz::sameJson(*written, before));
  FUZZ_CHECK(FileSettings(file).value("theme") == json::value("dark"));
  return 0;
}
