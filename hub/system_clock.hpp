#pragma once

#include <chrono>

#include "base/loop.hpp"

namespace tainik {

// The wall clock, for the running hub; tests hand the service a clock they move themselves.
class SystemClock : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace tainik
