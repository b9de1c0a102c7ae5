#pragma once

#include <stdexcept>
#include <string>

namespace tainik {

// A refusal that the hub answers with an HTTP status and the JSON object {"error": message}.
// The message is shown to the user by the app for statuses it has no text of its own for, so it
// is written in Russian and never holds a secret.
class HubError : public std::runtime_error {
 public:
  HubError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace tainik
