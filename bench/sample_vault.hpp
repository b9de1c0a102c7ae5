#pragma once

#include <string>

namespace tainik {

// The size of a large real collection.
inline constexpr int kSampleItems = 10000;
inline constexpr const char* kSamplePassword = "benchmark password";

// `count` logins as CSV; kSampleItems of them are about 6 MB once sealed in a vault file.
inline std::string sampleCsv(int count = kSampleItems) {
  std::string csv = "name,url,username,password,note\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    csv += "Site " + n + ",https://site" + n + ".example/login,user" + n +
           "@mail.example,Xy7#kP2m!qR9sT4v@wZ1," + std::string(200, 'n') + "\n";
  }
  return csv;
}

}  // namespace tainik
