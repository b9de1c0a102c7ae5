#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tainik {

// Reads a whole regular file; nothing when it is missing, unreadable or not a regular file.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Creates `dir` and any missing parents with mode 0700 (owner only). True when it exists as a
// folder afterwards.
bool makePrivateDirs(const std::filesystem::path& dir);

// Replaces `path` with `data` so that a reader, or the file after a crash or power loss, holds
// either the whole old content or the whole new one: a temporary file (mode 0600) in the same
// folder is written and flushed to disk, renamed over the target, and the folder itself is
// flushed so the rename survives. Creates the folder (0700) when missing. Returns false on any
// failure, leaving the old file as it was and no temporary file behind.
bool writeFileDurably(const std::filesystem::path& path, std::string_view data);

// Removes temporary files that writeFileDurably() left beside `path` when its process was killed
// mid-write. Only safe while no other process writes `path`.
void removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace tainik
