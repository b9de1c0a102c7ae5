#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.hpp"

namespace tainik {

// Reads a whole regular file; nothing when it is missing, unreadable or not a regular file.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Creates `dir` and any missing parents with mode 0700 (owner only). True when it exists as a
// folder afterwards.
bool makePrivateDirs(const std::filesystem::path& dir);

// Replaces `path` with `data` so that a reader, or the file after a crash or power loss, holds
// either the whole old content or the whole new one: a temporary file (mode 0600) in the same
// folder is written and flushed to disk, renamed over the target, and the folder itself is
// flushed so the rename survives. Creates the folder (0700) when missing. Returns 0, or the errno
// of the step that failed, leaving the old file as it was and no temporary file behind.
//
// With `keepBackup`, the file being replaced stays as backupPath(path): one more name for it,
// made just before the rename, so a crash leaves the backup either the old or the older file.
int writeDurably(FileSystem& files, const std::filesystem::path& path, std::string_view data,
                 bool keepBackup = false);
// The same with the content made as it is written: `produce` hands it over in pieces through
// `append` and returns the first error `append` gave (stopping there), or 0. A large file is
// then never one buffer in memory.
using Append = std::function<int(std::string_view)>;
int writeDurably(FileSystem& files, const std::filesystem::path& path,
                 const std::function<int(const Append& append)>& produce, bool keepBackup = false);
// The same on the real file system, success or not.
bool writeFileDurably(const std::filesystem::path& path, std::string_view data);

// Where writeDurably keeps the replaced file: `path` with ".bak" appended.
std::filesystem::path backupPath(const std::filesystem::path& path);

// Removes temporary files that writeDurably() left beside `path` when its process was killed
// mid-write. A temporary whose writer is still alive (in any process) is left alone.
void removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace tainik
