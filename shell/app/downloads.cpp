#include "shell/app/downloads.hpp"

namespace tainik {

bool isPageBlobAddress(std::string_view uri) {
  constexpr std::string_view kPrefix = "blob:vault://app/";
  // A bare prefix names no blob at all.
  return uri.size() > kPrefix.size() && uri.starts_with(kPrefix);
}

}  // namespace tainik
