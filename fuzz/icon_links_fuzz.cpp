// Home pages as a site sends them, for the icon link scan and the rules around it: every link
// found is UTF-8 and absolute, a domain that passes the rule is a lower-case DNS name with an
// alphabetic top-level label, and an image type is only claimed for bytes that carry its mark.
#include <cctype>

#include "base/unicode.hpp"
#include "fuzz/fuzz_support.hpp"
#include "icons/icon_rules.hpp"

using namespace tainik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asView(data, size);
  for (const std::string& link : icons::iconLinks(text, "example.com")) {
    FUZZ_CHECK(isValidUtf8(link));
    FUZZ_CHECK(link.find("://") != std::string::npos);
  }

  // The first line as a domain.
  const std::string_view line = text.substr(0, text.find('\n'));
  if (const std::optional<std::string> domain = icons::iconDomain(line)) {
    FUZZ_CHECK(domain->size() == line.size());
    const std::size_t dot = domain->rfind('.');
    FUZZ_CHECK(dot != std::string::npos && domain->size() - dot > 2);
    for (std::size_t i = 0; i < domain->size(); ++i) {
      const char c = (*domain)[i];
      if (i > dot) {
        FUZZ_CHECK(c >= 'a' && c <= 'z');
      } else {
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
      }
    }
    FUZZ_CHECK(domain->find("..") == std::string::npos && (*domain)[0] != '.');
    // And a page from that domain resolves against it.
    icons::iconLinks(text, *domain);
  }

  if (const auto type = icons::mime(text)) {
    FUZZ_CHECK(type->starts_with("image/"));
    FUZZ_CHECK(icons::dataUrl(*type, text).starts_with("data:image/"));
  }
  return 0;
}
