// Strict base64: whatever decodes encodes back to text of the same length that decodes to the
// same bytes, and text only differs from the encoding in the unused low bits of its last group.
#include "base/bytes.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  const std::optional<Bytes> decoded = base64Decode(text);
  Bytes into{1, 2, 3};
  FUZZ_CHECK(base64DecodeInto(text, into) == decoded.has_value());
  if (decoded) {
    FUZZ_CHECK(into == *decoded);
    const std::string again = base64Encode(*decoded);
    FUZZ_CHECK(again.size() == text.size());
    FUZZ_CHECK(base64Decode(again) == decoded);
    // Only the last group's padding bits may differ.
    const std::size_t same = text.size() < 4 ? 0 : text.size() - 4;
    FUZZ_CHECK(again.compare(0, same, text.substr(0, same)) == 0);
  }
  // And any bytes make text that decodes back to them.
  const std::string encoded = base64Encode(std::span(data, size));
  FUZZ_CHECK(base64Decode(encoded) == Bytes(data, data + size));
  return 0;
}
