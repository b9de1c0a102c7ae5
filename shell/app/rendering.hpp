#pragma once

#include <filesystem>

namespace tainik {

// Whether WebKit should paint the page on the CPU, in one layer. Its default draws and
// composites through OpenGL; without a GPU that GL is Mesa's software rasteriser, which compiles
// shaders with LLVM as new kinds of drawing appear and kept the first frames of a screen back by
// a second or more, where painting on the CPU takes a few milliseconds. So: CPU when the machine
// has no GPU render node (a virtual machine, a remote or headless display), WebKit's choice
// otherwise. A user who sets either of WebKit's variables for this is left alone.
bool preferCpuRendering(const std::filesystem::path& renderNodes, bool userChose);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING and WEBKIT_DISABLE_COMPOSITING_MODE for WebKit's
// processes, and GDK_GL=disable for GTK (unless set), when preferCpuRendering says so for this
// machine (/dev/dri). Must run before GTK opens the display.
void chooseRendering();

}  // namespace tainik
