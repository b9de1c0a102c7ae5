#include "shell/app/desktop/page_downloads.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>

#include "shell/app/downloads.hpp"

namespace tainik {
namespace {

// Narrows the file at the download's destination to its owner. Called once the file exists,
// before any data is written, and again at the end in case the writer replaced it.
void restrictToOwner(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return;
  char* path = g_filename_from_uri(destination, nullptr, nullptr);
  if (path == nullptr) return;
  // A failed download's partial file is already gone; nothing to narrow then.
  if (chmod(path, S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) {
    // The path is the user's own choice and holds nothing secret; the errno says why.
    g_warning("could not restrict the saved file %s: %s", path, g_strerror(errno));
  }
  g_free(path);
}

// Tells the page how its save ended: window.__saved(name, path) with the file's name and full
// path once it is written (the CSV export says where its passwords now lie in the clear), or
// with null when it was cancelled or failed, so the page can confirm or stay quiet.
void tellPage(WebKitDownload* download, bool saved) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) return;
  char* path = nullptr;
  char* name = nullptr;
  if (saved) {
    path = g_filename_from_uri(webkit_download_get_destination(download), nullptr, nullptr);
    if (path != nullptr) name = g_path_get_basename(path);
  }
  // File names need not be UTF-8; the page is told what the user would see in a file chooser.
  char* shownPath = path != nullptr ? g_filename_display_name(path) : nullptr;
  char* shownName = name != nullptr ? g_filename_display_name(name) : nullptr;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "name",
                              g_variant_new_string(shownName != nullptr ? shownName : ""));
  g_variant_dict_insert_value(&arguments, "path",
                              g_variant_new_string(shownPath != nullptr ? shownPath : ""));
  static constexpr char kBody[] = "if (window.__saved) window.__saved(name || null, path || null);";
  webkit_web_view_call_async_javascript_function(view, kBody, sizeof kBody - 1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_free(shownName);
  g_free(shownPath);
  g_free(name);
  g_free(path);
}

constexpr char kFailed[] = "tainik-failed";

void answerChooser(GtkNativeDialog* chooser, int response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  char* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser))
                                              : nullptr;
  if (uri != nullptr) {
    // The dialog already asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  g_object_unref(download);
}

gboolean chooseDestination(WebKitDownload* download, const char* suggestedName, gpointer) {
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Сохранить файл", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Сохранить", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // Only local files: the export must not travel anywhere by way of a remote location.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (suggestedName != nullptr && *suggestedName != '\0') {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggestedName);
  }
  // The download waits, unwritten, until the answer sets a destination or cancels it.
  g_signal_connect(chooser, "response", G_CALLBACK(answerChooser), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

void startDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !isPageBlobAddress(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(chooseDestination), nullptr);
  g_signal_connect(
      download, "created-destination",
      G_CALLBACK(+[](WebKitDownload* d, const char*, gpointer) { restrictToOwner(d); }), nullptr);
  // A cancelled or failed download reports "failed", then "finished".
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                     g_object_set_data(G_OBJECT(d), kFailed, GINT_TO_POINTER(1));
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     restrictToOwner(d);
                     tellPage(d, g_object_get_data(G_OBJECT(d), kFailed) == nullptr);
                   }),
                   nullptr);
}

}  // namespace

void installPageDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(startDownload), nullptr);
}

}  // namespace tainik
