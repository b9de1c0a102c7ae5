#include "shell/app/desktop/frame_memory.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace tainik {
namespace {

// Resizing sends a stream of configure events; the file is written once they pause.
constexpr guint kSettleMs = 400;

class FrameMemory {
 public:
  FrameMemory(GtkWindow* window, WindowFrameFile file, std::string name)
      : window_(window), file_(std::move(file)), name_(std::move(name)) {}
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;
  ~FrameMemory() {
    if (pending_ != 0) save();
  }

  // The size the window has when not maximised, which is what the next launch starts from.
  void setNormal(const WindowFrame& frame) { frame_ = frame; }

  void changed() {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    const bool maximized = gtk_window_is_maximized(window_);
    frame_.maximized = maximized;
    if (!maximized) {
      gtk_window_get_size(window_, &frame_.width, &frame_.height);
      if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_, &x, &y);
        frame_.x = x;
        frame_.y = y;
      }
    }
    if (pending_ == 0) {
      pending_ = g_timeout_add(
          kSettleMs,
          +[](gpointer data) -> gboolean {
            auto* self = static_cast<FrameMemory*>(data);
            self->pending_ = 0;
            self->save();
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }

  void save() {
    if (pending_ != 0) {
      g_source_remove(pending_);
      pending_ = 0;
    }
    if (frame_.width > 0) file_.save(name_, frame_);
  }

 private:
  GtkWindow* window_;
  WindowFrameFile file_;
  std::string name_;
  WindowFrame frame_;
  guint pending_ = 0;
};

}  // namespace

void rememberFrame(GtkWindow* window, WindowFrameFile file, const std::string& name,
                   int defaultWidth, int defaultHeight, int minWidth, int minHeight) {
  // Sizes GTK reports and takes as defaults leave out the title bar; the limits below and the
  // sizes we are given include it, as they describe the whole window.
  int titleBar = 0;
  if (GtkWidget* bar = gtk_window_get_titlebar(window)) {
    gtk_widget_get_preferred_height(bar, nullptr, &titleBar);
  }
  const auto saved = file.load(name, minWidth, std::max(minHeight - titleBar, 0));
  auto* memory = new FrameMemory(window, std::move(file), name);
  g_object_set_data_full(G_OBJECT(window), "tainik-frame-memory", memory,
                         [](gpointer data) { delete static_cast<FrameMemory*>(data); });

  GdkGeometry limits{};
  limits.min_width = minWidth;
  limits.min_height = minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (saved) {
    memory->setNormal(*saved);
    gtk_window_set_default_size(window, saved->width, saved->height);
    if (saved->x && saved->y) {
      gtk_window_move(window, *saved->x, *saved->y);
    } else {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (saved->maximized) gtk_window_maximize(window);
  } else {
    gtk_window_set_default_size(window, defaultWidth, defaultHeight - titleBar);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  const auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<FrameMemory*>(data)->changed();
    return FALSE;
  };
  g_signal_connect(window, "configure-event", G_CALLBACK(changed), memory);
  g_signal_connect(window, "window-state-event", G_CALLBACK(changed), memory);
  // Hiding is when the window is most likely in its final place; quitting may follow at once.
  g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<FrameMemory*>(data)->save();
                   }),
                   memory);
}

}  // namespace tainik
