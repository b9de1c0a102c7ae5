#pragma once

#include "platform/layered_settings.hpp"

namespace tainik {

// Settings that live as long as the object: the real layering, with nowhere to save to.
class MemorySettings final : public LayeredSettings {
 private:
  void save(const json::object&) override {}
};

}  // namespace tainik
