// Reads the vault document straight into Stored as the parser goes, without a JSON tree first: a
// vault of 100000 items is some 60 MB of text, whose tree would cost more time and memory than
// the entries themselves. The rules are those of decodeStored() (records.hpp).
#include <boost/json/basic_parser_impl.hpp>
#include <limits>

#include "base/json.hpp"
#include "vault/records.hpp"

namespace tainik {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Where the parser is: which value the next event belongs to.
enum class At {
  kDocument,  // before the top-level value
  kTop,       // in the top-level object
  kMeta,      // in the header (also one of "earlier")
  kEntries,   // in the entries array, between entries
  kEntry,     // in an entry
  kCursors,   // in the cursors object
  kEarlier,   // in the "earlier" array, between headers
  kDone,
};

// The fields that the reader fills, with the bit that marks each as seen.
enum Field : unsigned {
  kNone = 0,
  kV = 1u << 0,
  kSalt = 1u << 1,
  kIter = 1u << 2,
  kCheck = 1u << 3,
  kUpdated = 1u << 4,
  kId = 1u << 5,
  kColl = 1u << 6,
  kBlob = 1u << 7,
  kDeleted = 1u << 8,
  kDirty = 1u << 9,
  kSeq = 1u << 10,
  kStale = 1u << 11,
  kLost = 1u << 12,
  kBefore = 1u << 13,
  kUnknown = 1u << 14,  // a key the document may carry and the reader ignores
};
constexpr unsigned kMetaFields = kV | kSalt | kIter | kCheck | kUpdated;
constexpr unsigned kEntryFields = kId | kColl | kBlob | kUpdated | kDeleted | kDirty | kSeq;

class Handler {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  Stored stored;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return at_ == At::kDone; }

  bool on_object_begin(error_code&) {
    if (skip_ > 0 || startSkip()) return ++skip_, true;
    switch (at_) {
      case At::kDocument:
        at_ = At::kTop;
        return true;
      case At::kTop:
        if (topKey_ == kTopMeta) return beginMeta(At::kTop);
        if (topKey_ == kTopCursors) return (at_ = At::kCursors), (stored.cursors.clear()), true;
        return false;
      case At::kEntries:
        at_ = At::kEntry;
        stored.entries.emplace_back();
        seen_ = 0;
        return true;
      case At::kEarlier:
        return beginMeta(At::kEarlier);
      default:
        return false;  // an object where a field's value or a cursor should be
    }
  }

  bool on_object_end(std::size_t, error_code&) {
    if (skip_ > 0) return --skip_, true;
    switch (at_) {
      case At::kTop:
        at_ = At::kDone;
        return haveEntries_ && haveCursors_;
      case At::kMeta:
        if ((seen_ & kMetaFields) != kMetaFields) return false;
        if (metaReturn_ == At::kTop) {
          stored.meta = std::move(meta_);
        } else {
          stored.earlier.push_back(std::move(meta_));
        }
        at_ = metaReturn_;
        return true;
      case At::kEntry:
        at_ = At::kEntries;
        return (seen_ & kEntryFields) == kEntryFields;
      case At::kCursors:
        at_ = At::kTop;
        haveCursors_ = true;
        return true;
      default:
        return false;
    }
  }

  bool on_array_begin(error_code&) {
    if (skip_ > 0 || startSkip()) return ++skip_, true;
    if (at_ != At::kTop) return false;
    if (topKey_ == kTopEntries) {
      stored.entries.clear();
      at_ = At::kEntries;
      return true;
    }
    if (topKey_ == kTopEarlier) {
      stored.earlier.clear();
      at_ = At::kEarlier;
      return true;
    }
    return false;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skip_ > 0) return --skip_, true;
    if (at_ == At::kEntries) haveEntries_ = true;
    if (at_ != At::kEntries && at_ != At::kEarlier) return false;
    at_ = At::kTop;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }

  bool on_key(json::string_view s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    key_.append(s.data(), s.size());
    switch (at_) {
      case At::kTop:
        topKey_ = key_ == "meta"      ? kTopMeta
                  : key_ == "entries" ? kTopEntries
                  : key_ == "cursors" ? kTopCursors
                  : key_ == "earlier" ? kTopEarlier
                                      : kTopOther;
        break;
      case At::kMeta:
        field_ = metaField(key_);
        break;
      case At::kEntry:
        field_ = entryField(key_);
        break;
      case At::kCursors:
        cursor_ = key_;
        break;
      default:
        return false;
    }
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    if (skip_ > 0 || ignoredScalar()) return true;
    std::string* target = stringField();
    if (target == nullptr) return false;
    if (!partial_) target->clear();
    partial_ = true;
    target->append(s.data(), s.size());
    return true;
  }

  bool on_string(json::string_view s, std::size_t, error_code&) {
    if (skip_ > 0 || ignoredScalar()) return true;
    std::string* target = stringField();
    if (target == nullptr) return false;
    if (!partial_) target->clear();
    partial_ = false;
    target->append(s.data(), s.size());
    return mark();
  }

  bool on_number_part(json::string_view, error_code&) { return true; }

  bool on_int64(std::int64_t i, json::string_view, error_code&) { return number(i); }
  bool on_uint64(std::uint64_t u, json::string_view, error_code&) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return number(std::nullopt);
    }
    return number(static_cast<std::int64_t>(u));
  }
  bool on_double(double d, json::string_view, error_code&) {
    return number(wholeNumber(json::value(d)));  // the document's one rule for whole numbers
  }

  bool on_bool(bool b, error_code&) {
    if (skip_ > 0 || ignoredScalar()) return true;
    if (at_ != At::kEntry) return false;
    Entry& e = stored.entries.back();
    if (field_ == kDeleted) {
      e.deleted = b;
    } else if (field_ == kDirty) {
      e.dirty = b;
    } else if (field_ == kStale) {
      e.stale = b;
    } else {
      return false;
    }
    return mark();
  }

  bool on_null(error_code&) {
    if (skip_ > 0 || ignoredScalar()) return true;
    // A null header means no header.
    if (at_ == At::kTop && topKey_ == kTopMeta) {
      stored.meta.reset();
      return true;
    }
    return false;
  }

  bool on_comment_part(json::string_view, error_code&) { return false; }
  bool on_comment(json::string_view, error_code&) { return false; }

 private:
  enum TopKey { kTopOther, kTopMeta, kTopEntries, kTopCursors, kTopEarlier };

  static Field metaField(std::string_view k) {
    return k == "v"         ? kV
           : k == "salt"    ? kSalt
           : k == "iter"    ? kIter
           : k == "check"   ? kCheck
           : k == "updated" ? kUpdated
                            : kUnknown;
  }
  static Field entryField(std::string_view k) {
    return k == "id"        ? kId
           : k == "coll"    ? kColl
           : k == "blob"    ? kBlob
           : k == "updated" ? kUpdated
           : k == "deleted" ? kDeleted
           : k == "dirty"   ? kDirty
           : k == "seq"     ? kSeq
           : k == "stale"   ? kStale
           : k == "lost"    ? kLost
           : k == "before"  ? kBefore
                            : kUnknown;
  }

  // A value the reader ignores: any value of an unknown key of the top level, a header or an
  // entry. Containers are skipped whole (skip_ counts their depth).
  bool ignoredValue() const {
    return (at_ == At::kTop && topKey_ == kTopOther) ||
           ((at_ == At::kMeta || at_ == At::kEntry) && field_ == kUnknown);
  }
  bool ignoredScalar() const { return ignoredValue(); }
  bool startSkip() const { return ignoredValue(); }

  bool beginMeta(At from) {
    metaReturn_ = from;
    at_ = At::kMeta;
    meta_ = Meta{};
    seen_ = 0;
    return true;
  }

  std::string* stringField() {
    if (at_ == At::kMeta) {
      if (field_ == kSalt) return &meta_.salt;
      if (field_ == kCheck) return &meta_.check;
    } else if (at_ == At::kEntry) {
      Entry& e = stored.entries.back();
      if (field_ == kId) return &e.id;
      if (field_ == kColl) return &e.coll;
      if (field_ == kBlob) return &e.blob;
      if (field_ == kLost) return &e.lost;
      if (field_ == kBefore) return &e.before;
    }
    return nullptr;
  }

  bool number(std::optional<std::int64_t> n) {
    if (skip_ > 0 || ignoredScalar()) return true;
    if (!n) return false;
    if (at_ == At::kCursors) {
      stored.cursors[cursor_] = *n;
      return true;
    }
    if (at_ == At::kMeta) {
      if (field_ == kV) {
        meta_.v = *n;
      } else if (field_ == kIter) {
        meta_.iter = *n;
      } else if (field_ == kUpdated) {
        meta_.updated = *n;
      } else {
        return false;
      }
      return mark();
    }
    if (at_ == At::kEntry) {
      Entry& e = stored.entries.back();
      if (field_ == kUpdated) {
        e.updated = *n;
      } else if (field_ == kSeq) {
        e.seq = *n;
      } else {
        return false;
      }
      return mark();
    }
    return false;
  }

  bool mark() {
    seen_ |= field_;
    return true;
  }

  At at_ = At::kDocument;
  At metaReturn_ = At::kTop;
  TopKey topKey_ = kTopOther;
  Field field_ = kNone;
  unsigned seen_ = 0;
  std::size_t skip_ = 0;
  bool partial_ = false;
  bool haveEntries_ = false;
  bool haveCursors_ = false;
  std::string key_;
  std::string cursor_;
  Meta meta_;
};

}  // namespace

struct StoredReader::Parser {
  json::basic_parser<Handler> parser{json::parse_options{}};
  bool failed = false;
};

StoredReader::StoredReader() : parser_(std::make_unique<Parser>()) {}
StoredReader::~StoredReader() = default;

void StoredReader::feed(std::string_view piece) {
  Parser& p = *parser_;
  if (p.failed || piece.empty()) return;
  if (!p.parser.done()) {
    error_code ec;
    const std::size_t used = p.parser.write_some(true, piece.data(), piece.size(), ec);
    if (ec) {
      p.failed = true;
      return;
    }
    piece.remove_prefix(used);
  }
  // What follows the document may only be white space, as for any JSON text.
  if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) p.failed = true;
}

std::optional<Stored> StoredReader::finish() {
  Parser& p = *parser_;
  if (p.failed) return std::nullopt;
  if (!p.parser.done()) {
    error_code ec;
    // The parser may look at the byte at the end of what it is given, even when it is given
    // none: point it at a real one.
    static constexpr char kNothing[] = "";
    p.parser.write_some(false, kNothing, 0, ec);
    if (ec || !p.parser.done()) return std::nullopt;
  }
  return std::move(p.parser.handler().stored);
}

std::optional<Stored> decodeStored(std::string_view text) {
  StoredReader reader;
  reader.feed(text);
  return reader.finish();
}

}  // namespace tainik
