#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tainik {

// The address a login keeps (`url`, `urls`) as the system browser is handed it: http and https
// only, so that an item from anywhere cannot have the desktop open a file or start a program
// through some other scheme's handler. A bare host ("example.org/login") is taken as https.
// Nothing for any other text, or one with spaces or control characters.
std::optional<std::string> siteAddress(std::string_view typed);

}  // namespace tainik
