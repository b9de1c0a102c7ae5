// What an item may hold beyond its kind: a JSON object of item keys (folder, fields, urls, otp,
// files) is accepted or refused with VaultError, and what is accepted is well-formed; any text
// tidies into a folder path; a code link that reads gives a code of its kind's length, and the
// link a code item makes reads back to the same parameters.
#include "base/json.hpp"
#include "base/otp_link.hpp"
#include "base/vault_error.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tools/totp.hpp"
#include "vault/item_shape.hpp"

using namespace tainik;

namespace {

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

void checkPath(std::string_view path) {
  FUZZ_CHECK(chars(path) <= kMaxFolderChars);
  if (path.empty()) return;
  FUZZ_CHECK(path.front() != '/' && path.back() != '/');
  FUZZ_CHECK(path.find("//") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);

  const std::string tidy = tidyFolder(text);
  FUZZ_CHECK(!folderProblem(tidy).has_value());
  if (!folderProblem(text)) checkPath(text);

  if (const auto params = TOTP::readLink(text)) {
    FUZZ_CHECK(TOTP::base32(params->secret).has_value());
    const auto code = TOTP::code(*params, 1.7e9);
    if (params->steam) {
      FUZZ_CHECK(code.has_value() == (params->period >= 1));
      if (code) {
        FUZZ_CHECK(code->size() == 5);
        for (char c : *code)
          FUZZ_CHECK(std::string_view("23456789BCDFGHJKMNPQRTVWXY").find(c) !=
                     std::string_view::npos);
      }
    }
    json::object item;
    item["secret"] = std::string_view(params->secret);
    item["digits"] = params->digits;
    item["period"] = params->period;
    item["algo"] = params->algo;
    if (params->steam) item["encoder"] = "steam";
    const auto again = TOTP::readLink(TOTP::linkOf(item));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(std::string_view(again->secret) == std::string_view(params->secret));
    FUZZ_CHECK(again->steam == params->steam && again->period == params->period);
    if (!params->steam) FUZZ_CHECK(again->digits == params->digits);
  }

  const std::optional<json::value> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return 0;
  const json::object& item = parsed->get_object();
  try {
    checkShape(item);
  } catch (const VaultError& e) {
    FUZZ_CHECK(!e.message().empty());
    return 0;
  }
  if (const json::value* folder = item.if_contains("folder")) {
    FUZZ_CHECK(folder->is_string());
    checkPath(folder->get_string());
  }
  if (const json::value* fields = item.if_contains("fields")) {
    FUZZ_CHECK(fields->is_array());
    for (const json::value& f : fields->get_array()) {
      FUZZ_CHECK(f.is_object() && f.get_object().at("name").is_string());
    }
  }
  if (const json::value* urls = item.if_contains("urls")) {
    FUZZ_CHECK(urls->is_array());
    for (const json::value& u : urls->get_array()) FUZZ_CHECK(u.is_string());
  }
  if (const json::value* otp = item.if_contains("otp")) {
    FUZZ_CHECK(otp->is_string());
    if (!otp->get_string().empty()) FUZZ_CHECK(TOTP::readLink(otp->get_string()).has_value());
  }
  return 0;
}
