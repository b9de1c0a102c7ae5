#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tainik {

// Which file of the page a "vault:" request names, and how to label it. Pure functions over the
// file system, so the scheme handler's only decisions are testable without WebKit; any thread.

// The file under `webRoot` that the request path names, or nothing when the request must fail.
// `encodedPath` is the URI's path as WebKit hands it over, still percent-encoded. "/" names
// "index.html"; an empty path names the root itself and fails, as does any folder. After
// decoding, the path is resolved against the root and both are made canonical (symbolic links
// followed), and the result must be a regular file strictly inside the root, so neither ".."
// (plain or encoded) nor a link can reach outside it.
std::optional<std::filesystem::path> resolvePageFile(const std::filesystem::path& webRoot,
                                                     std::string_view encodedPath);

// The media type for a file name by its extension (case-insensitive), from a fixed table of the
// types a web page uses; "application/octet-stream" for anything else.
std::string_view mimeTypeFor(const std::filesystem::path& file);

}  // namespace tainik
