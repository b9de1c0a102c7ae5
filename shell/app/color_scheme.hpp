#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tainik {

// Whether the desktop asks applications for a dark look, from what it tells: the settings
// portal's "org.freedesktop.appearance" "color-scheme" (1 prefers dark, 2 prefers light, 0 or
// nothing says nothing), else GTK's theme name (a "-dark" or ":dark" variant) and the
// gtk-application-prefer-dark-theme the desktop set before this app changed it.
bool desktopPrefersDark(std::optional<std::uint32_t> portalScheme, std::string_view gtkTheme,
                        bool preferDarkAtStart);

}  // namespace tainik
