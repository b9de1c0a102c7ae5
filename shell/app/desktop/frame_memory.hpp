#pragma once

#include <string>

#include "shell/app/window_frame.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tainik {

// Gives `window` the frame saved under `name` (else the default size, centred), keeps it no
// smaller than the minimum, and saves its frame there whenever it is moved, resized, maximised
// or hidden, shortly after the change settles. The default and minimum sizes are the whole
// window's, title bar included; the saved sizes are GTK's (without the title bar), so they give
// back the same window. The position is kept only on X11: Wayland does not tell applications
// where their windows are. Call after the title bar is set and before the window is first shown;
// the saving lives as long as the window. GTK main thread only.
void rememberFrame(GtkWindow* window, WindowFrameFile file, const std::string& name,
                   int defaultWidth, int defaultHeight, int minWidth, int minHeight);

}  // namespace tainik
