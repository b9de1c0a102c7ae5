#pragma once

#include <filesystem>

typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

class Bridge;
struct LaunchOptions;

// The address the window shows, and shows again after the page's process died.
inline constexpr const char* kPageAddress = "vault://app/index.html";

// Creates the web view that shows the page, in the default web context, with the "vault"
// scheme serving `webRoot`, the page's messages going to `bridge`, and these rules:
// - only "vault:" addresses may be navigated to; everything else (links, redirects, scripts
//   setting location) is dropped silently, and window.open() opens nothing;
// - a page process that dies is replaced by loading kPageAddress again;
// - the inspector is available only with --inspect;
// - with --automation the context accepts a WebDriver session, which is handed this view.
// Nothing is loaded yet. The caller owns the floating reference (adds it to a container);
// `bridge` must outlive the view. Once per process; GTK main thread only.
WebKitWebView* createPageView(const LaunchOptions& options, Bridge& bridge,
                              const std::filesystem::path& webRoot);

}  // namespace tainik
