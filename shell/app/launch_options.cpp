/*
 * Folds the arguments into a set of flags in one pass, so neither their order nor repetition
 * matters.
 */
#include "shell/app/launch_options.hpp"

namespace tainik {

LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments, bool allowCapture) {
  LaunchOptions options;
  options.allowCapture = allowCapture;
  for (const std::string& a : arguments) {
    if (a == "--inspect") options.inspect = true;
    if (a == "--automation") options.automation = true;
  }
  return options;
}

}  // namespace tainik
