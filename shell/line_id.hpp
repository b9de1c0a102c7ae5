#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// The request's "id" from the first bytes of a line too long to be read whole: the members of
// the object the line begins are read as far as `head` holds each of them whole, and the last
// "id" among them is the one (as when a line is read whole). Nothing when the head is not such a
// beginning, or holds no whole "id".
std::optional<json::value> idOfLineStart(std::string_view head);

}  // namespace tainik
