#pragma once

#include <cstdint>
#include <span>

#include "vault/kdbx.hpp"

namespace tainik {

// The keystream that hides a database's protected values in its XML, run through in the order
// the values stand in the document.
class KdbxInnerStream {
 public:
  virtual ~KdbxInnerStream() = default;
  virtual void apply(std::span<std::uint8_t> data) = 0;
};

// Reads the database's XML into `out` (entries; in a 3.1 file also the attached files, which 4.x
// keeps in its inner header). Refuses a document type or an entity, and nesting beyond limits.
void readKdbxXml(std::string_view xml, KdbxInnerStream& stream, const KdbxLimits& limits,
                 KdbxFile& out);

}  // namespace tainik
