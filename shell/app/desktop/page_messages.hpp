#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

class Bridge;
class Engine;

// Connects the page's script messages to the bridge: the handler "vault" (with reply) passes
// each posted body to `bridge` as JSON and answers the page's promise, possibly later; the
// handler "haptic" and the script defining window.__haptic exist for the page's sake and do
// nothing, as Linux desktops have no haptic feedback. `bridge` must outlive `manager`.
// GTK main thread only.
void installPageMessages(WebKitUserContentManager* manager, Bridge& bridge);

// Makes every engine change reach the page in `web` as calls of its window.__vaultFeed, the
// items sent ahead while the engine coalesces (StateFeed). Calls made while the page is loading
// are lost, as the page asks for the state once it is up. Replaced by the next call; `web` must
// outlive the engine's use of the callbacks.
void sendStateEvents(Engine& engine, WebKitWebView* web);

}  // namespace tainik
