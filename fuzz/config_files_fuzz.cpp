// The app's two small JSON files: `hub.json` (first byte even) and `window.json` (odd), with
// the rest of the input as the file. hub.json gives a configuration only when it is an object
// of strings whose "url" has a scheme and a host, and then exactly its "url" and "fingerprint"; the
// variable, when it is a URL, wins over any file. window.json gives a frame only at least as
// large as the minimum, with a position only whole; saving a frame keeps every other name the
// file held, and the saved frame loads back as it was saved.
#include "engine/hub_config.hpp"
#include "fuzz/fuzz_support.hpp"
#include "shell/app/window_frame.hpp"

using namespace tainik;

namespace {

void hubJson(const std::filesystem::path& file, std::string_view text) {
  FUZZ_CHECK(writeFileDurably(file, text));
  const auto config = resolveHubConfig(std::nullopt, file);
  const auto doc = parseJson(text);
  if (config) {
    FUZZ_CHECK(doc && doc->is_object());
    const json::object& o = doc->as_object();
    for (const auto& member : o) FUZZ_CHECK(member.value().is_string());
    FUZZ_CHECK(o.at("url").as_string() == config->url);
    FUZZ_CHECK(o.at("fingerprint").as_string() == config->fingerprint);
    FUZZ_CHECK(!config->url.empty());
  }
  const auto overridden = resolveHubConfig(std::string("https://hub.test:8443"), file);
  FUZZ_CHECK(overridden && overridden->url == "https://hub.test:8443" &&
             overridden->fingerprint.empty());
  // A variable that is no URL leaves the file to decide.
  FUZZ_CHECK(resolveHubConfig(std::string("not a url"), file) == config);
}

void windowJson(const std::filesystem::path& file, std::string_view text) {
  FUZZ_CHECK(writeFileDurably(file, text));
  const WindowFrameFile frames(file);
  const auto frame = frames.load("main", 640, 480);
  if (frame) {
    FUZZ_CHECK(frame->width >= 640 && frame->height >= 480);
    FUZZ_CHECK(frame->x.has_value() == frame->y.has_value());
  }
  std::vector<std::string> names;
  if (const auto doc = parseJson(text); doc && doc->is_object() && isFiniteJson(*doc)) {
    for (const auto& member : doc->as_object()) names.emplace_back(member.key());
  }
  const WindowFrame saved{800, 600, 10, -20, true};
  FUZZ_CHECK(frames.save("other", saved));
  FUZZ_CHECK(frames.load("other", 640, 480) == saved);
  const auto after = readFile(file);
  FUZZ_CHECK(after);
  const auto doc = parseJson(*after);
  FUZZ_CHECK(doc && doc->is_object() && isFiniteJson(*doc));
  for (const std::string& name : names) FUZZ_CHECK(doc->as_object().contains(name));
  // The frame saved under "main" before is still the frame read now.
  FUZZ_CHECK(frames.load("main", 640, 480) == frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDir dir;
  if (size == 0) return 0;
  const std::string_view text = fuzz::asView(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    hubJson(dir / "hub.json", text);
  } else {
    windowJson(dir / "window.json", text);
  }
  return 0;
}
