#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// The request's "id" from the first bytes of a line too long to be read whole: the members of
// the object the line begins, as far as `head` holds each of them whole, are read until "id" is
// found. Nothing when the head is not such a beginning, or its "id" is not there (yet).
std::optional<json::value> idOfLineStart(std::string_view head);

}  // namespace tainik
