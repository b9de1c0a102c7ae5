#pragma once

#include <filesystem>
#include <string>

namespace tainik {

// Where the running program keeps and finds things.
struct AppPaths {
  std::string appName;               // the executable's file name, "tainik" when installed
  std::filesystem::path dataHome;    // $XDG_DATA_HOME, or ~/.local/share
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, or ~/.config
  std::filesystem::path resources;   // share/tainik next to bin/, or the build tree's copy
};

}  // namespace tainik
