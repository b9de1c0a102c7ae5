#pragma once

#include <map>
#include <string>

namespace tainik {

// The process environment as name → value, read once where the programs start.
std::map<std::string, std::string> processEnvironment();

}  // namespace tainik
