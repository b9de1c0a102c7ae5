// otpauth links and the Base32 they carry: a link that parses gives exactly the item keys, a
// secret that decodes and is ASCII, text that JSON can write and read back, and a code of the
// right length; Base32 accepts only its ASCII alphabet.
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tools/totp.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);

  if (TOTP::base32(text)) {
    for (char c : text) {
      const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
      const bool digit = c >= '2' && c <= '7';
      FUZZ_CHECK(lower || upper || digit || c == ' ' || c == '-' || c == '=');
    }
  }

  const std::optional<json::object> item = TOTP::parse(text);
  if (!item) return 0;
  FUZZ_CHECK(item->size() == 7);
  for (const char* key : {"t", "issuer", "account", "secret", "algo"}) {
    const auto value = stringMember(*item, key);
    FUZZ_CHECK(value && isValidUtf8(*value));
  }
  FUZZ_CHECK(item->at("digits").is_int64() && item->at("period").is_int64());
  const std::string_view secret = *stringMember(*item, "secret");
  FUZZ_CHECK(TOTP::base32(secret).has_value());
  FUZZ_CHECK(secret.find(' ') == std::string_view::npos);
  const std::string written = compact(*item);
  FUZZ_CHECK(parseJson(written) == json::value(*item));

  const std::int64_t digits = item->at("digits").get_int64();
  const std::int64_t period = item->at("period").get_int64();
  const auto code = TOTP::code(secret, digits, period, *stringMember(*item, "algo"), 1.7e9);
  FUZZ_CHECK(code.has_value() == (digits >= 6 && digits <= 8 && period >= 1));
  if (code) FUZZ_CHECK(code->size() == static_cast<std::size_t>(digits));
  return 0;
}
