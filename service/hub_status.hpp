#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tainik {

// What an answer from the account service means to the user: nothing for a success (2xx), else
// the one message the page shows. The status decides first, by path for 401 and 403; other
// failures show the service's own "error" text when it sent one (the hub names the limit a push
// passed that way), and a 413 without one says that the request was too large.
std::optional<std::string> hubFailure(long status, std::string_view path,
                                      const json::object& answer);

// The message for a request that never got an answer (no connection, time-out, refused pin).
inline constexpr const char* kNoConnection = "Нет связи с сервером";

}  // namespace tainik
