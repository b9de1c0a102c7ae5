#include "base/wiping_resource.hpp"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/large_block.hpp"
#include "base/secure.hpp"

namespace tainik {
namespace {

// Every block carries its own size in a header in front of it. Callers hand a size back on
// release, but it cannot be trusted to match: Boost.JSON's monotonic arena, for one, releases
// its blocks with a size other than the one it asked for. The header keeps the wipe and the
// release exact whatever a caller says.
// Also the alignment of every block: the most any type needs, which is what Boost.JSON asks
// for, and what the heap gives a plain block. Asking the heap for more than that costs it a
// search of its own on every block, which showed as a good part of an import's time.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

class WipingResource final : public json::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    assert(align <= kHeader);
    (void)align;
    auto* base = mappedLarge(kHeader + bytes)
                     ? static_cast<unsigned char*>(allocateLarge(kHeader + bytes))
                     : static_cast<unsigned char*>(::operator new(kHeader + bytes));
    std::memcpy(base, &bytes, sizeof bytes);
    return base + kHeader;
  }
  void do_deallocate(void* p, std::size_t, std::size_t) override {
    auto* base = static_cast<unsigned char*>(p) - kHeader;
    std::size_t bytes;
    std::memcpy(&bytes, base, sizeof bytes);
    if (mappedLarge(kHeader + bytes)) {
      wipeLarge(base, kHeader + bytes);
      releaseLarge(base, kHeader + bytes);
    } else {
      wipe(base, kHeader + bytes);
      ::operator delete(base, kHeader + bytes);
    }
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

namespace tainik {

std::optional<json::value> parseSecretJson(std::string_view text) {
  return parseSecretJson(text, wipingStorage());
}

std::optional<json::value> parseSecretJson(std::string_view text, json::storage_ptr into) {
  // The parser keeps values and partial strings on a stack of its own: in `temp` while it
  // fits, then in blocks of the storage it is given here (by default it would use plain new).
  unsigned char temp[4096];
  std::optional<json::value> out;
  {
    json::parser parser(wipingStorage(), json::parse_options(), temp, sizeof temp);
    parser.reset(std::move(into));
    boost::system::error_code ec;
    parser.write(text, ec);
    if (!ec) out = parser.release();
  }
  wipe(temp, sizeof temp);
  if (out && !isFiniteJson(*out)) out.reset();
  return out;
}

void appendJson(SecretString& out, const json::value& v) {
  json::serializer serializer;
  char buffer[4096];
  serializer.reset(&v);
  while (!serializer.done()) out.append(serializer.read(buffer));
  wipe(buffer, sizeof buffer);
}

SecretString secretJson(const json::value& v) {
  SecretString out;
  appendJson(out, v);
  return out;
}

}  // namespace tainik
