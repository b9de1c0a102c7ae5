#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tainik {

// Where the app listens for the browsers' native messaging hosts, which both find the same way:
// <runtime>/tainik/browser.sock, <runtime> being $XDG_RUNTIME_DIR (only this user may enter
// it), or /tmp/tainik-<uid>/browser.sock where there is none.
std::filesystem::path browserSocketPath(const std::optional<std::string>& runtimeDir);

}  // namespace tainik
