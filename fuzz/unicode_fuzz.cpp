// The ICU helpers: every result is UTF-8 whatever the input, NFKC is idempotent, case mappings
// of ASCII stay ASCII, and a text has no more user-perceived characters than code points.
#include "base/unicode.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tainik;

namespace {

std::size_t codePoints(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  const bool valid = isValidUtf8(text);
  const SecretString normal = nfkc(text);
  FUZZ_CHECK(isValidUtf8(normal));
  FUZZ_CHECK(nfkc(normal) == normal);
  if (valid && isAscii(text)) FUZZ_CHECK(normal == text);
  for (const std::string& mapped : {toUpper(text), toLower(text)}) {
    FUZZ_CHECK(isValidUtf8(mapped));
    if (isAscii(text)) FUZZ_CHECK(mapped.size() == text.size());
  }
  const std::size_t graphemes = graphemeCount(text);
  if (valid) {
    FUZZ_CHECK(graphemes <= codePoints(text));
    FUZZ_CHECK((graphemes == 0) == text.empty());
  }
  return 0;
}
