/*
 * Parses the text into one JSON tree, then copies it member by member into a Stored, giving up
 * with nullopt at the first required member that is missing or value of the wrong kind.
 * storedByTree walks the top level and hands each header and entry object to readMeta or
 * readEntry, which fetch their members through the typed readers. Keys that are not looked up are
 * ignored, so an unknown member does not fail a document.
 */
#pragma once

#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "vault/records.hpp"

// The vault document's reading rules applied to a whole JSON tree: slow but plain, the reference
// the streaming reader (decodeStored) is checked against.
namespace tainik::fuzz {

namespace tree {

// An absent key and a value of another type fail alike, and `out` is then left untouched.
inline bool readString(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return false;
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

inline bool readInt(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return false;
  const auto n = wholeNumber(*v);
  if (!n) return false;
  out = *n;
  return true;
}

inline bool readBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

inline bool readMeta(const json::value& v, Meta& m) {
  if (!v.is_object()) return false;
  const json::object& o = v.get_object();
  return readInt(o, "v", m.v) && readString(o, "salt", m.salt) && readInt(o, "iter", m.iter) &&
         readString(o, "check", m.check) && readInt(o, "updated", m.updated);
}

inline bool readEntry(const json::value& v, Entry& e) {
  if (!v.is_object()) return false;
  const json::object& o = v.get_object();
  // The chain stops at the first failure, so a refused entry may be partly filled and must be
  // dropped. "stale" and "lost" may be absent, but when present, even as null, they must have the
  // right type.
  return readString(o, "id", e.id) && readString(o, "coll", e.coll) &&
         readString(o, "blob", e.blob) && readInt(o, "updated", e.updated) &&
         readBool(o, "deleted", e.deleted) && readBool(o, "dirty", e.dirty) &&
         readInt(o, "seq", e.seq) && (!o.contains("stale") || readBool(o, "stale", e.stale)) &&
         (!o.contains("lost") || readString(o, "lost", e.lost));
}

}  // namespace tree

inline std::optional<Stored> storedByTree(std::string_view text) {
  boost::system::error_code ec;
  const json::value root = json::parse(text, ec);
  if (ec || !root.is_object()) return std::nullopt;
  const json::object& doc = root.get_object();
  Stored stored;
  // A missing or null "meta" leaves the header unset: {"entries":[],"cursors":{}} reads as a
  // Stored without one.
  if (const json::value* meta = doc.if_contains("meta"); meta != nullptr && !meta->is_null()) {
    Meta m;
    if (!tree::readMeta(*meta, m)) return std::nullopt;
    stored.meta = std::move(m);
  }
  const json::value* entries = doc.if_contains("entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  for (const json::value& e : entries->get_array()) {
    Entry entry;
    if (!tree::readEntry(e, entry)) return std::nullopt;
    stored.entries.push_back(std::move(entry));
  }
  // May be absent, but unlike "meta" a null here refuses the document.
  if (const json::value* earlier = doc.if_contains("earlier")) {
    if (!earlier->is_array()) return std::nullopt;
    for (const json::value& m : earlier->get_array()) {
      Meta meta;
      if (!tree::readMeta(m, meta)) return std::nullopt;
      stored.earlier.push_back(std::move(meta));
    }
  }
  const json::value* cursors = doc.if_contains("cursors");
  if (cursors == nullptr || !cursors->is_object()) return std::nullopt;
  for (const auto& member : cursors->get_object()) {
    const auto n = wholeNumber(member.value());
    if (!n) return std::nullopt;
    // The tree keeps one value per key, so no cursor is assigned twice.
    stored.cursors[std::string(member.key())] = *n;
  }
  return stored;
}

}  // namespace tainik::fuzz
