#pragma once

#include <cstddef>
#include <string_view>

namespace tainik {

// The ids an item may have: those the account service accepts for a record (non-empty, at most
// 200 bytes), except the header's own id "_meta". An item with any other id could never be
// pushed, and would stop every push of its collection.
constexpr std::size_t kMaxRecordIdBytes = 200;
constexpr std::string_view kHeaderRecordId = "_meta";

constexpr bool acceptableItemId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxRecordIdBytes && id != kHeaderRecordId;
}

}  // namespace tainik
