#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

namespace tainik {
namespace {

constexpr const char* kSelf = "tainik-clipboard";
constexpr guint kText = 1;
constexpr guint kHint = 2;

// The concealment hint of KDE's clipboard convention, which other clipboard managers follow.
constexpr char kHintTarget[] = "x-kde-passwordManagerHint";
constexpr char kHintValue[] = "secret";

GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("UTF8_STRING"), 0, kText},
    {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kText},
    {const_cast<gchar*>("TEXT"), 0, kText},
    {const_cast<gchar*>("STRING"), 0, kText},
    {const_cast<gchar*>("text/plain"), 0, kText},
    {const_cast<gchar*>(kHintTarget), 0, kHint},
};

}  // namespace

GtkClipboard::GtkClipboard(GdkDisplay* display)
    : board_(gtk_clipboard_get_for_display(display ? display : gdk_display_get_default(),
                                           GDK_SELECTION_CLIPBOARD)),
      owner_(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr))) {
  g_object_set_data(owner_, kSelf, this);
}

GtkClipboard::~GtkClipboard() {
  if (current_ != 0 && stillOurs()) gtk_clipboard_clear(board_);
  g_object_set_data(owner_, kSelf, nullptr);
  g_object_unref(owner_);
  forget();
}

std::uint64_t GtkClipboard::write(std::string_view text) {
  const std::uint64_t token = next_++;
  // GTK calls back for each paste; the text comes from here, never from a copy GTK keeps.
  const auto get = [](::GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    auto* self = static_cast<GtkClipboard*>(g_object_get_data(G_OBJECT(owner), kSelf));
    if (!self || self->current_ == 0) return;
    if (info == kHint) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar*>(kHintValue), sizeof kHintValue - 1);
    } else {
      gtk_selection_data_set_text(data, self->text_.data(), static_cast<gint>(self->text_.size()));
    }
  };
  // Another program took the clipboard, or we cleared or replaced our content.
  const auto clear = [](::GtkClipboard*, gpointer owner) {
    if (auto* self = static_cast<GtkClipboard*>(g_object_get_data(G_OBJECT(owner), kSelf))) {
      self->forget();
    }
  };
  // GTK may call `clear` for the old content inside this call, so the new text goes in after.
  const bool taken =
      gtk_clipboard_set_with_owner(board_, kTargets, G_N_ELEMENTS(kTargets), get, clear, owner_);
  forget();
  if (taken) {
    text_.assign(text);
    current_ = token;
  } else if (gtk_clipboard_get_owner(board_) == owner_) {
    gtk_clipboard_clear(board_);  // the older copy must not outlive the failed one
  }
  return token;
}

void GtkClipboard::clearIfOwned(std::uint64_t token) {
  if (token == 0 || token != current_) return;
  if (!stillOurs()) {
    forget();
    return;
  }
  gtk_clipboard_clear(board_);
  forget();
}

bool GtkClipboard::stillOurs() const {
  if (gtk_clipboard_get_owner(board_) != owner_) return false;
  // GTK learns of a new owner only when it handles that event; ask the display itself too, so a
  // copy made elsewhere a moment ago is never cleared.
  return gdk_selection_owner_get_for_display(gtk_clipboard_get_display(board_),
                                             GDK_SELECTION_CLIPBOARD) != nullptr;
}

void GtkClipboard::forget() {
  current_ = 0;
  text_.wipeAll();
}

}  // namespace tainik
