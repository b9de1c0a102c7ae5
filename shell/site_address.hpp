#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tainik {

// The web address the page asks the desktop to open for an item ("Открыть сайт"), as the
// default browser gets it: http or https only, so an item's address can never start a program
// or open a local file. An address without a scheme, as people type it ("mail.ru/login"), is
// taken as https. Nothing for anything else: another scheme, no host, white space or control
// characters inside.
std::optional<std::string> siteAddress(std::string_view typed);

}  // namespace tainik
