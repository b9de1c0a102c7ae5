#include "shell/app/rendering.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tainik {

namespace fs = std::filesystem;

bool preferCpuRendering(const fs::path& renderNodes, bool userChose) {
  if (userChose) return false;
  std::error_code error;
  for (fs::directory_iterator it(renderNodes, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void chooseRendering() {
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  constexpr const char* kOneLayer = "WEBKIT_DISABLE_COMPOSITING_MODE";
  const bool userChose = std::getenv(kCpuPainting) != nullptr || std::getenv(kOneLayer) != nullptr;
  if (preferCpuRendering("/dev/dri", userChose)) {
    ::setenv(kCpuPainting, "1", 0);
    ::setenv(kOneLayer, "1", 0);
    // GTK would otherwise load and start that same rasteriser while opening the display, only to
    // rank the X visuals for GL drawing that nothing in this window does then.
    ::setenv("GDK_GL", "disable", 0);
  }
}

}  // namespace tainik
