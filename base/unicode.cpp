#include "base/unicode.hpp"

#include <malloc.h>
#include <string.h>
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/secure.hpp"

namespace tainik {
namespace {

// ICU copies a password into its own blocks while normalizing it (UTF-16 buffers that grow and
// are given back with no wipe). Its allocation hooks let every one of them be wiped. The size
// comes from the C allocator, so blocks ICU took before the hooks were set (by another library
// loaded into the process) are freed just as well.
void* icuAlloc(const void*, size_t size) { return std::malloc(size); }
void icuFree(const void*, void* p) {
  if (p == nullptr) return;
  explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}
void* icuRealloc(const void* context, void* p, size_t size) {
  if (p == nullptr) return icuAlloc(context, size);
  if (size == 0) {
    icuFree(context, p);
    return nullptr;
  }
  void* grown = std::malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, std::min(size, malloc_usable_size(p)));
  icuFree(context, p);
  return grown;
}

[[maybe_unused]] const bool kIcuWipes = [] {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icuAlloc, icuRealloc, icuFree, &status);
  return U_SUCCESS(status);
}();

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Passwords pass through these buffers, so they are wiped before ICU frees them.
void wipe(icu::UnicodeString& s) {
  if (s.length() > 0) {
    tainik::wipe(s.getBuffer(s.length()), static_cast<std::size_t>(s.length()) * sizeof(char16_t));
    s.releaseBuffer(0);
  }
}

}  // namespace

SecretString nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return SecretString(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString result = norm->normalize(source, status);
  SecretString out;
  if (U_FAILURE(status)) {
    out.assign(text);
  } else {
    icu::StringByteSink<SecretString> sink(&out, result.length());
    result.toUTF8(sink);
  }
  wipe(source);
  wipe(result);
  return out;
}

std::size_t graphemeCount(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    it->setText(s);
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
  }
  wipe(s);
  return count;
}

std::string toUpper(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string toLower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace tainik
