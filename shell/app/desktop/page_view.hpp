#pragma once

#include <filesystem>

typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

struct LaunchOptions;

// The address the window shows, and shows again after the page's process died.
inline constexpr const char* kPageAddress = "vault://app/index.html";

// Creates the web view that shows the page, in the default web context, with the "vault"
// scheme serving `webRoot` and these rules:
// - only "vault:" addresses may be navigated to; everything else (links, redirects, scripts
//   setting location) is dropped silently, and window.open() opens nothing;
// - a page process that dies is replaced by loading kPageAddress again;
// - the inspector is available only with --inspect;
// - with --automation the context accepts a WebDriver session, which is handed this view.
// Nothing is loaded yet, and the page's messages go nowhere until installPageMessages is given
// the view's content manager. The caller owns the floating reference (adds it to a container).
// Once per process; GTK main thread only.
WebKitWebView* createPageView(const LaunchOptions& options, const std::filesystem::path& webRoot);

}  // namespace tainik
