#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

// Replaces WebKit's context menu by the app's (shell/app/context_menu.hpp): editing in Russian
// in text fields, nothing elsewhere, and never Reload. `inspect` keeps the inspector's entry.
void installPageMenu(WebKitWebView* web, bool inspect);

}  // namespace tainik
