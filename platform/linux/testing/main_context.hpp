#pragma once

#include <chrono>
#include <functional>

namespace tainik::testkit {

// Iterates GLib's default main context on the calling thread until `done` holds or `limit`
// passes; true when `done` held. This is how a test waits for a D-Bus reply, a signal, an X
// selection transfer or a timer of the code under test without sleeping.
bool iterateUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

// Runs whatever is ready on the default main context now, without waiting.
void iteratePending();

}  // namespace tainik::testkit
