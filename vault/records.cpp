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

bool readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool readMeta(const json::object& o, Meta& m) {
  return readInt(o, "v", m.v) && readString(o, "salt", m.salt) && readInt(o, "iter", m.iter) &&
         readString(o, "check", m.check) && readInt(o, "updated", m.updated);
}

bool readEntry(const json::object& o, Entry& e) {
  return readString(o, "id", e.id) && readString(o, "coll", e.coll) &&
         readString(o, "blob", e.blob) && readInt(o, "updated", e.updated) &&
         readBool(o, "deleted", e.deleted) && readBool(o, "dirty", e.dirty) &&
         readInt(o, "seq", e.seq) && (!o.contains("stale") || readBool(o, "stale", e.stale));
}

void appendMember(std::string& out, std::string_view key, std::int64_t n) {
  appendJsonString(out, key);
  out += ':';
  out += std::to_string(n);
}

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

std::optional<Stored> decodeStored(std::string_view text) {
  // One arena for the whole parse: the document is read once and dropped right after.
  json::monotonic_resource arena;
  boost::system::error_code ec;
  const json::value root = json::parse(text, ec, &arena);
  if (ec || !root.is_object()) return std::nullopt;
  const json::object& doc = root.get_object();

  Stored stored;
  if (const json::value* meta = doc.if_contains("meta"); meta != nullptr && !meta->is_null()) {
    if (!meta->is_object()) return std::nullopt;
    Meta m;
    if (!readMeta(meta->get_object(), m)) return std::nullopt;
    stored.meta = std::move(m);
  }

  const json::value* entries = doc.if_contains("entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  stored.entries.reserve(entries->get_array().size());
  for (const json::value& e : entries->get_array()) {
    if (!e.is_object()) return std::nullopt;
    Entry entry;
    if (!readEntry(e.get_object(), entry)) return std::nullopt;
    stored.entries.push_back(std::move(entry));
  }

  // Written only while there are stale entries, so files without it are the common case.
  if (const json::value* earlier = doc.if_contains("earlier"); earlier != nullptr) {
    if (!earlier->is_array()) return std::nullopt;
    for (const json::value& m : earlier->get_array()) {
      Meta meta;
      if (!m.is_object() || !readMeta(m.get_object(), meta)) return std::nullopt;
      stored.earlier.push_back(std::move(meta));
    }
  }

  const json::value* cursors = doc.if_contains("cursors");
  if (cursors == nullptr || !cursors->is_object()) return std::nullopt;
  for (const auto& member : cursors->get_object()) {
    const auto n = wholeNumber(member.value());
    if (!n) return std::nullopt;
    stored.cursors[std::string(member.key())] = *n;
  }
  return stored;
}

int encodeStored(const Stored& stored, const std::function<int(std::string_view)>& sink,
                 std::size_t piece) {
  // Written by hand rather than through a json::value: with thousands of entries, building the
  // tree first would double the cost of every save. And in pieces, as a vault of 100000 items is
  // some 60 MB of text: one buffer that size is fresh memory from the kernel on every save.
  std::string out;
  out.reserve(piece + 4096);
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
    if (e.stale) {
      out += ',';
      appendMember(out, "stale", true);
    }
    out += '}';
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
  for (const auto& [name, position] : stored.cursors) {
    if (!first) out += ',';
    first = false;
    appendMember(out, name, position);
  }
  out += "}}";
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
