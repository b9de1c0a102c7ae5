#pragma once

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace tainik {

// Serves the page's files under "vault:": any host, the path naming a file inside `webRoot`
// (resolvePageFile), read afresh from disk for every request and answered whole with its
// Content-Type. Every refusal (outside the root, a folder, missing, unreadable) is the same
// "file does not exist" error, so a page cannot probe what lies around its folder.
// Registers the scheme as secure and CORS-enabled too. Call once per context, before the first
// load; the handler lives as long as the context. GTK main thread only.
void registerPageScheme(WebKitWebContext* context, const std::filesystem::path& webRoot);

}  // namespace tainik
