#pragma once

#include <cstdint>
#include <vector>

#include "service/hub_client.hpp"

namespace tainik {

// Lenient readers of the service's answers: a member that is missing or of another type takes
// its default and is never an error. Pure; exposed for tests.
SignIn readSignIn(const json::object& answer);
PullPage readPullPage(const json::object& answer, std::int64_t since);
PushAnswer readPushAnswer(const json::object& answer);

}  // namespace tainik
