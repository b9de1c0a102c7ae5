#include "base/wiping_resource.hpp"

#include <new>

#include "base/secure.hpp"

namespace tainik {
namespace {

class WipingResource final : public json::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    return ::operator new(bytes, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    wipe(p, bytes);
    ::operator delete(p, bytes, std::align_val_t(align));
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace

json::storage_ptr wipingStorage() {
  static WipingResource resource;
  return json::storage_ptr(&resource);
}

}  // namespace tainik
