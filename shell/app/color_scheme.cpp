/*
 * Combines three desktop hints into one answer, true for dark, taking the first that settles it.
 */
#include "shell/app/color_scheme.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace tainik {

bool desktopPrefersDark(std::optional<std::uint32_t> portalScheme, std::string_view gtkTheme,
                        bool preferDarkAtStart) {
  if (portalScheme == 1u) return true;
  if (portalScheme == 2u) return false;
  // Reached for 0, 7 or no value; lowercasing a copy lets "Yaru-Dark" match "-dark", while
  // "darkroom" still does not.
  std::string theme(gtkTheme);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Themes name their dark variant "Name-dark" (Adwaita-dark) or "Name:dark" (GTK_THEME).
  const bool darkTheme = theme.ends_with("-dark") || theme.ends_with(":dark");
  return darkTheme || preferDarkAtStart;
}

}  // namespace tainik
