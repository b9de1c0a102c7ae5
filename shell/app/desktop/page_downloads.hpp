#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace tainik {

// Lets the page save the files it offers (its CSV export) and nothing else. On every download
// started in `context`: one whose address is not the page's own blob is cancelled at once; for
// the page's own, a "Сохранить файл" dialog, modal to the view's window and with the suggested
// name, picks where it goes (asking before overwriting), and cancelling the dialog cancels the
// download. A saved file is made readable by its owner only (0600), since an export holds
// passwords in the clear. When it ends, the page's window.__saved is called with the saved
// file's name, or null when nothing was saved. Once per context; GTK main thread only.
void installPageDownloads(WebKitWebContext* context);

}  // namespace tainik
