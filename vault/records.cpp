/*
 * Turns the vault document and its headers into compact JSON, and reads headers back. Writing
 * appends straight to a string: small helpers emit one member or one header, and their callers
 * place the commas between them. Reading a header goes through a parsed JSON tree and looks
 * members up by name, so their order is free. The whole document is built entry by entry in one
 * reused buffer that goes to a sink; the string form is the same writer with a sink that appends.
 */
#include "vault/records.hpp"

#include "base/json.hpp"

namespace tainik {
namespace {

// Each reader returns false on the first breach of the rules; the caller then drops everything.
bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return false;
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

bool readInt(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return false;
  const auto n = wholeNumber(*v);
  if (!n) return false;
  out = *n;
  return true;
}

// Stops at the first breach and leaves `m` partly filled: without "iter", v and salt are already
// set. A caller must discard `m` when this returns false.
bool readMeta(const json::object& o, Meta& m) {
  return readInt(o, "v", m.v) && readString(o, "salt", m.salt) && readInt(o, "iter", m.iter) &&
         readString(o, "check", m.check) && readInt(o, "updated", m.updated);
}

void appendMember(std::string& out, std::string_view key, std::int64_t n) {
  appendJsonString(out, key);
  out += ':';
  out += std::to_string(n);
}

// A bare char pointer as the value would pick the bool overload, since pointer to bool is a
// standard conversion and string_view a user-defined one.
void appendMember(std::string& out, std::string_view key, std::string_view s) {
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, s);
}

void appendMember(std::string& out, std::string_view key, bool b) {
  appendJsonString(out, key);
  out += b ? ":true" : ":false";
}

void appendMeta(std::string& out, const Meta& m) {
  out += '{';
  appendMember(out, "v", m.v);
  out += ',';
  appendMember(out, "salt", std::string_view(m.salt));
  out += ',';
  appendMember(out, "iter", m.iter);
  out += ',';
  appendMember(out, "check", std::string_view(m.check));
  out += ',';
  appendMember(out, "updated", m.updated);
  out += '}';
}

}  // namespace

std::string encodeMeta(const Meta& meta) {
  std::string out;
  appendMeta(out, meta);
  return out;
}

std::optional<Meta> decodeMeta(std::string_view text) {
  const auto parsed = parseJson(text);
  Meta meta;
  if (!parsed || !parsed->is_object() || !readMeta(parsed->get_object(), meta)) return std::nullopt;
  return meta;
}

std::string encodeAccountHeader(const Meta& meta, const std::vector<Meta>& prior) {
  std::string out = encodeMeta(meta);
  if (prior.empty()) return out;
  out.pop_back();  // the closing brace
  out += ",\"prior\":[";
  // `prior` runs oldest first, so the front is dropped: 13 headers with 10 kept give from = 3 and
  // write 3 to 12. Comparing the sizes first keeps the unsigned subtraction from wrapping.
  const std::size_t from = prior.size() > kEarlierKept ? prior.size() - kEarlierKept : 0;
  for (std::size_t i = from; i < prior.size(); ++i) {
    if (i > from) out += ',';
    appendMeta(out, prior[i]);
  }
  out += "]}";
  return out;
}

std::optional<AccountHeader> decodeAccountHeader(std::string_view text) {
  const auto parsed = parseJson(text);
  AccountHeader header;
  if (!parsed || !parsed->is_object() || !readMeta(parsed->get_object(), header.meta)) {
    return std::nullopt;
  }
  const json::value* prior = parsed->get_object().if_contains("prior");
  // A bad `prior` costs only the list, while a bad header above costs the whole result.
  if (prior == nullptr || !prior->is_array()) return header;
  for (const json::value& v : prior->get_array()) {
    Meta m;
    if (v.is_object() && readMeta(v.get_object(), m)) header.prior.push_back(std::move(m));
  }
  return header;
}

int encodeStored(const Stored& stored, const std::function<int(std::string_view)>& sink,
                 std::size_t piece) {
  // Written by hand rather than through a json::value: with thousands of entries, building the
  // tree first would double the cost of every save. And in pieces, as a vault of 100000 items is
  // some 60 MB of text: one buffer that size is fresh memory from the kernel on every save.
  std::string out;
  out.reserve(piece + 4096);
  // Passes the buffer on once it holds `piece` bytes, or whatever is left at the end. The view
  // points into `out`, which is cleared right after, so a sink must copy what it wants to keep.
  const auto flush = [&](bool last) {
    if (out.size() < piece && !last) return 0;
    const int error = out.empty() ? 0 : sink(out);
    out.clear();
    return error;
  };

  out += '{';
  if (stored.meta) {
    out += "\"meta\":";
    appendMeta(out, *stored.meta);
    out += ',';
  }
  out += "\"entries\":[";
  bool first = true;
  for (const Entry& e : stored.entries) {
    if (!first) out += ',';
    first = false;
    out += '{';
    appendMember(out, "id", std::string_view(e.id));
    out += ',';
    appendMember(out, "coll", std::string_view(e.coll));
    out += ',';
    appendMember(out, "blob", std::string_view(e.blob));
    out += ',';
    appendMember(out, "updated", e.updated);
    out += ',';
    appendMember(out, "deleted", e.deleted);
    out += ',';
    appendMember(out, "dirty", e.dirty);
    out += ',';
    appendMember(out, "seq", e.seq);
    // The members from here on are left out at their default, which a freshly read entry has
    // anyway.
    if (e.stale) {
      out += ',';
      appendMember(out, "stale", true);
    }
    if (!e.lost.empty()) {
      out += ',';
      appendMember(out, "lost", std::string_view(e.lost));
    }
    if (!e.before.empty()) {
      out += ',';
      appendMember(out, "before", std::string_view(e.before));
    }
    out += '}';
    // Checked between entries, so a piece ends on a whole entry and can run past `piece` when that
    // entry is long.
    if (const int error = flush(false); error != 0) return error;
  }
  out += ']';
  if (!stored.earlier.empty()) {
    out += ",\"earlier\":[";
    for (std::size_t i = 0; i < stored.earlier.size(); ++i) {
      if (i > 0) out += ',';
      appendMeta(out, stored.earlier[i]);
    }
    out += ']';
  }
  out += ",\"cursors\":{";
  first = true;
  // The map iterates in key order, so equal cursors give equal text.
  for (const auto& [name, position] : stored.cursors) {
    if (!first) out += ',';
    first = false;
    appendMember(out, name, position);
  }
  out += "}}";
  // The closing braces are still in the buffer, so the sink gets a last call even for an empty
  // document.
  return flush(true);
}

std::string encodeStored(const Stored& stored) {
  std::string out;
  std::size_t estimate = 64;
  for (const Entry& e : stored.entries) estimate += e.id.size() + e.blob.size() + 120;
  out.reserve(estimate);
  encodeStored(
      stored,
      [&out](std::string_view piece) {
        out += piece;
        return 0;
      },
      64 * 1024);
  return out;
}

}  // namespace tainik
