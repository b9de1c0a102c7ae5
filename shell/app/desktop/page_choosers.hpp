#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

// The page's file control (the CSV import) and colour control (a custom accent) open choosers
// of the app's own, titled and labelled in Russian like the QR-image chooser, instead of
// WebKit's, whose labels follow the process locale (English under C). Modal to the view's
// window; cancelling answers the page with nothing. GTK main thread only.
void installPageChoosers(WebKitWebView* web);

}  // namespace tainik
