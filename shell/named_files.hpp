#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/secret_string.hpp"

namespace tainik {

// The files tainik-bridge reads and writes where a request names them (`path`), so that a backup
// or a CSV file of any size goes to and from the disk without having to fit in a request line.
// Pure and blocking: called on a worker. Refusals are VaultError with the user's Russian message,
// which names the path and says why.

// Larger than any backup or CSV file a vault makes, small enough to be held in memory.
inline constexpr std::size_t kMaxNamedFileBytes = std::size_t{256} << 20;

// The whole file, in wiped memory: a CSV file holds passwords in the clear. Only a regular file
// is read: a FIFO or a device could hold the reader forever or without end.
SecretString readNamedFile(const std::filesystem::path& path);

// Replaces the file with `text` as the vault file is replaced: a temporary of mode 0600 in the
// same folder is written, flushed and renamed over it, so no reader finds half a file, nothing
// is written through a link to somewhere else, and a new file is for its owner only (a CSV
// export holds every password in the clear). Refused in the vault's own folder `dataFolder`,
// where it would replace the vault or its backup, and where the folder is missing.
void writeNamedFile(const std::filesystem::path& path, std::string_view text,
                    const std::filesystem::path& dataFolder);

}  // namespace tainik
