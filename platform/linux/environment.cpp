/*
 * Splits each entry of the C library's environment array at its first equals sign into a map,
 * skipping entries without one.
 */
#include "platform/linux/environment.hpp"

extern char** environ;

namespace tainik {

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // `A=b=c` gives key `A` and value `b=c`; a repeated name keeps its last value.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

}  // namespace tainik
