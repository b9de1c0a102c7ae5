#pragma once

#include <string_view>

namespace tainik {

// Which downloads the desktop app lets through. Pure, so the rule is testable without WebKit;
// any thread.

// True when `uri` is a blob the page itself made ("blob:vault://app/<id>"), which is how the
// page hands over a file for saving (an <a download> pointing at URL.createObjectURL). The
// match is exact and case-sensitive: WebKit writes blob addresses of our origin in exactly this
// form, and anything else (other origins, other hosts of the scheme, plain "vault:" or remote
// addresses, data: URLs) is not the page's own file and must never be saved.
bool isPageBlobAddress(std::string_view uri);

}  // namespace tainik
