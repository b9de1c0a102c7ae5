/*
 * Answers the view's two chooser signals with GTK dialogs that run without blocking. Each handler
 * takes a reference on WebKit's request, sets up a dialog, shows it and returns TRUE, which keeps
 * WebKit from opening its own. The request is settled later, in the dialog's response handler, so
 * it must stay alive until then. The file path releases request and dialog by hand, while the
 * colour path ties both to the request's "finished" signal.
 */
#include "shell/app/desktop/page_choosers.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tainik {
namespace {

// A view not yet placed in a window is its own topmost widget, hence the checks; null then gives a
// dialog without a parent.
GtkWindow* windowOf(WebKitWebView* web) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
  return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean chooseFile(WebKitWebView* web, WebKitFileChooserRequest* request, gpointer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Выберите файл", windowOf(web), GTK_FILE_CHOOSER_ACTION_OPEN, "Открыть", "Отмена");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The answer is sent as file names, so each choice needs a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  // The page's accept="…" as WebKit made it a filter, under a Russian name.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_filter_set_name(filter, "Подходящие файлы");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    // Lets the user get past the page's filter. Without an accept list no filter is added, and the
    // dialog shows everything anyway.
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "Все файлы");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
  }
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* req = static_cast<WebKitFileChooserRequest*>(data);
                     // Closing the dialog counts as cancelling, as does an accept that yields no
                     // names.
                     GSList* files = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                                         : nullptr;
                     if (files != nullptr) {
                       // Only borrows the strings, which the list owns until they are freed below.
                       // WebKit reads up to a null entry: two chosen files make three entries.
                       GPtrArray* names = g_ptr_array_new();
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         g_ptr_array_add(names, f->data);
                       }
                       g_ptr_array_add(names, nullptr);
                       webkit_file_chooser_request_select_files(
                           req, reinterpret_cast<const char* const*>(names->pdata));
                       g_ptr_array_free(names, TRUE);
                       g_slist_free_full(files, g_free);
                     } else {
                       webkit_file_chooser_request_cancel(req);
                     }
                     // Drops the reference taken when this handler was connected, then the one
                     // from creating the dialog, which no parent widget owns.
                     g_object_unref(req);
                     g_object_unref(dialog);
                   }),
                   g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

gboolean chooseColor(WebKitWebView* web, WebKitColorChooserRequest* request, gpointer) {
  GtkWidget* dialog = gtk_color_chooser_dialog_new("Свой цвет", windowOf(web));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  GdkRGBA rgba;
  // The dialog opens on the control's current colour.
  webkit_color_chooser_request_get_rgba(request, &rgba);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
  // The dialog's own buttons carry GTK's labels, translated by the locale; ours are Russian.
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    gtk_button_set_label(GTK_BUTTON(ok), "Выбрать");
  }
  if (GtkWidget* cancel =
          gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)) {
    gtk_button_set_label(GTK_BUTTON(cancel), "Отмена");
  }
  // The page may close the request itself (the control went away): the dialog goes with it.
  g_signal_connect_object(request, "finished", G_CALLBACK(gtk_widget_destroy), dialog,
                          G_CONNECT_SWAPPED);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* req = static_cast<WebKitColorChooserRequest*>(data);
                     // Any other response leaves the request's colour as it was.
                     if (response == GTK_RESPONSE_OK) {
                       GdkRGBA chosen;
                       gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(d), &chosen);
                       webkit_color_chooser_request_set_rgba(req, &chosen);
                     }
                     // Emits "finished", which destroys the dialog through the connection above,
                     // so nothing here destroys it.
                     webkit_color_chooser_request_finish(req);
                   }),
                   request);
  // The response handler gets a bare pointer; this reference keeps it valid for as long as the
  // dialog exists.
  g_object_set_data_full(G_OBJECT(dialog), "request", g_object_ref(request), g_object_unref);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void installPageChoosers(WebKitWebView* web) {
  g_signal_connect(web, "run-file-chooser", G_CALLBACK(chooseFile), nullptr);
  g_signal_connect(web, "run-color-chooser", G_CALLBACK(chooseColor), nullptr);
}

}  // namespace tainik
