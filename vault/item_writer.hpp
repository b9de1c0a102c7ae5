#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "base/secure.hpp"
#include "vault/records.hpp"

namespace tainik {

// The text of the lists of items that the vault writes for the page, one item at a time.

// Writes an item as JSON text, as the lists give it: its own members, then its entry's id,
// collection and time, which win over any of the item's own by those names.
class ItemWriter {
 public:
  explicit ItemWriter(SecretString& out) : out_(out) {}
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;
  ~ItemWriter() { wipe(buffer_, sizeof buffer_); }

  void write(const Entry& entry, const json::object& item) {
    out_ += '{';
    for (const auto& member : item) {
      const std::string_view key = member.key();
      if (key == "id" || key == "coll" || key == "updated") continue;
      appendJsonString(out_, key);
      out_ += ':';
      // Most members are strings, written here a machine word at a time; the serializer, for
      // the rest, costs more to set up than a title takes to write.
      if (const json::string* text = member.value().if_string()) {
        appendJsonString(out_, *text);
      } else if (key == "files" && member.value().is_array()) {
        writeFiles(member.value().get_array());
      } else {
        writeValue(member.value());
      }
      out_ += ',';
    }
    out_ += "\"id\":";
    appendJsonString(out_, entry.id);
    out_ += ",\"coll\":";
    appendJsonString(out_, entry.coll);
    out_ += ",\"updated\":";
    out_ += std::to_string(entry.updated);
    out_ += '}';
  }

 private:
  void writeValue(const json::value& value) {
    serializer_.reset(&value);
    while (!serializer_.done()) out_.append(serializer_.read(buffer_));
  }

  // An item's attached files without their keys: those open the contents, which the page gets
  // only when it asks for one (vault/attachments.hpp).
  void writeFiles(const json::array& files) {
    out_ += '[';
    bool first = true;
    for (const json::value& record : files) {
      if (!first) out_ += ',';
      first = false;
      if (!record.is_object()) {
        writeValue(record);
        continue;
      }
      out_ += '{';
      bool firstMember = true;
      for (const auto& member : record.get_object()) {
        if (member.key() == "key") continue;
        if (!firstMember) out_ += ',';
        firstMember = false;
        appendJsonString(out_, member.key());
        out_ += ':';
        writeValue(member.value());
      }
      out_ += '}';
    }
    out_ += ']';
  }

  SecretString& out_;
  json::serializer serializer_;
  char buffer_[4096];
};

// Writes the items of a list, comma-separated, into `out`, and with `spill` hands the text on
// whenever it holds `spillAt` bytes or more, between two items (Vault::appendListJson).
class ListWriter {
 public:
  ListWriter(SecretString& out, const Spill& spill, std::size_t spillAt)
      : out_(out), spill_(spill), spillAt_(spillAt), writer_(out) {}

  void add(const Entry& entry, const json::object& item) {
    if (!first_) out_ += ',';
    first_ = false;
    writer_.write(entry, item);
    if (spill_ && out_.size() >= spillAt_) spill_(out_);
  }

 private:
  SecretString& out_;
  const Spill& spill_;
  std::size_t spillAt_;
  ItemWriter writer_;
  bool first_ = true;
};

}  // namespace tainik
