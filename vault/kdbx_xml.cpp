/*
 * Reads the XML of a KeePass database into a KdbxFile while Expat walks through the text.
 * readKdbxXml registers callbacks that go through guarded to one Parser, which keeps the open
 * elements, groups and entries on stacks and acts mostly when an element ends. Protected values
 * share one keystream, so they must be decrypted one by one in document order. Errors are stored
 * in Context and thrown only after XML_Parse returns, so that no exception passes through Expat's
 * C code.
 */
#include "vault/kdbx_xml.hpp"

#include <expat.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/secure.hpp"
#include "base/vault_error.hpp"
#include "vault/csv_import.hpp"

namespace tainik {
namespace {

// Seconds from 0001-01-01 to 1970-01-01: KDBX 4 writes times as seconds since the former.
constexpr std::int64_t kEpochSeconds = 62135596800;

// Filled in as the group's UUID and Name elements end, so both are empty until then.
struct Group {
  std::string uuid, name;
};

// State for one document; it keeps references to the stream, limits and output, which must outlive
// it. start and end must come in matching pairs, with beforeValue called just before each end.
class Parser {
 public:
  Parser(KdbxInnerStream& stream, const KdbxLimits& limits, KdbxFile& out)
      : stream_(stream), limits_(limits), out_(out) {}

  void start(std::string_view name, const XML_Char** attributes) {
    // Tested before the element is pushed, so at most `depth` elements are ever open at once.
    if (path_.size() >= limits_.depth) fail("База KeePass вложена слишком глубоко");
    // The text and flags belong to the innermost element. Text that stood in the parent before
    // this child is dropped, which is harmless as only leaf values are used.
    text_.clear();
    protected_ = false;
    compressed_ = false;
    ref_.reset();
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view key = a[0], value = a[1];
      if (key == "Protected" && value == "True") protected_ = true;
      if (key == "Compressed" && value == "True") compressed_ = true;
      if (key == "Ref") ref_ = std::string(value);
    }
    const std::string_view parent = path_.empty() ? std::string_view() : path_.back();
    // end pops a group under the same condition; the two must stay alike or entries would be filed
    // under the wrong groups.
    if (name == "Group" && (parent == "Root" || parent == "Group")) groups_.emplace_back();
    if (name == "Entry" && parent == "Group") {
      entries_.emplace_back();
      KdbxEntry& e = entries_.back();
      // The groups below the root group; for what the recycle bin holds, those below the bin.
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        // With groups Root, Bin and Old open and Bin as the recycle bin, the path first becomes
        // {Bin}, is cleared, and ends as {Old}. This needs the bin's UUID from Meta, and each
        // group's UUID and Name, to have been read before the entry starts.
        if (!recycleBin_.empty() && groups_[g].uuid == recycleBin_) {
          e.recycled = true;
          e.group.clear();
        } else if (g > 0) {
          e.group.push_back(groups_[g].name);
        }
      }
    }
    // An earlier version goes on top of the entry it belongs to, so the code that fills
    // entries_.back() serves both.
    if (name == "Entry" && parent == "History" && !entries_.empty()) entries_.emplace_back();
    if (name == "String" || name == "Binary") {
      key_.clear();
      value_.clear();
      valueProtected_ = false;
      valueRef_.reset();
    }
    path_.emplace_back(name);
  }

  void text(std::string_view data) {
    // Expat may deliver one value in several pieces, so the limit applies to the sum, not to a
    // single piece.
    if (text_.size() + data.size() > limits_.xmlBytes) fail("База KeePass повреждена");
    text_ += data;
  }

  void end(std::string_view name) {
    path_.pop_back();
    const std::string_view parent = path_.empty() ? std::string_view() : path_.back();
    SecretString value = std::move(text_);
    text_.clear();
    const bool wasProtected = protected_;
    // Done for every protected element, before its name is looked at. Skipping one that is not
    // stored would leave the keystream at the wrong position and garble all protected values after
    // it.
    if (protected_) value = unprotect(value);
    // Cleared so that the parent's own end, which comes without another start, is not taken for a
    // protected value.
    protected_ = false;
    if (parent == "Meta" && name == "RecycleBinUUID") recycleBin_ = std::string(value);
    // A protected binary's bytes are what the stream gave back; any other's are base64.
    if (parent == "Binaries" && name == "Binary") binary(value, wasProtected);
    if (parent == "Group" && !groups_.empty()) {
      if (name == "UUID") groups_.back().uuid = std::string(value);
      if (name == "Name") groups_.back().name = std::string(value);
    }
    if (name == "Group" && (parent == "Root" || parent == "Group") && !groups_.empty())
      groups_.pop_back();
    if (entries_.empty()) return;
    KdbxEntry& e = entries_.back();
    if (parent == "Entry") {
      if (name == "UUID") e.uuid = std::string(value);
      if (name == "Tags") e.tags = std::string(value);
    }
    if (parent == "Times" && path_.size() >= 2 && path_[path_.size() - 2] == "Entry") {
      if (name == "CreationTime") e.created = timeOf(value);
      if (name == "LastModificationTime") e.modified = timeOf(value);
      if (name == "LocationChanged") e.moved = timeOf(value);
      if (name == "ExpiryTime") expiry_ = timeOf(value);
      if (name == "Expires") expires_ = value == "True";
    }
    // Expires and ExpiryTime may come in either order, so they are joined only once Times closes.
    // Both are then reset, or they would carry over to the next entry.
    if (name == "Times" && parent == "Entry") {
      if (expires_) e.expires = expiry_;
      expires_ = false;
      expiry_.reset();
    }
    // Key and Value are held until the surrounding String or Binary ends, which makes their order
    // irrelevant.
    if (parent == "String" || parent == "Binary") {
      if (name == "Key") key_ = std::string(value);
      if (name == "Value") {
        value_ = std::move(value);
        valueProtected_ = wasProtected_;
        valueRef_ = ref_;
      }
    }
    if (name == "String" && parent == "Entry")
      e.strings.push_back({key_, std::move(value_), valueProtected_});
    if (name == "Binary" && parent == "Entry" && valueRef_) {
      // stoul throws on text that is not a number or is too large; guarded turns that into the
      // error for a damaged database.
      const auto index = std::stoul(*valueRef_);
      e.attachments.push_back({key_, index});
    }
    if (name == "Entry" && parent == "History" && entries_.size() >= 2) {
      // Moved out before the pop, which destroys the element and leaves `e` dangling. The new back
      // is then the entry that owns this history.
      KdbxEntry past = std::move(entries_.back());
      entries_.pop_back();
      entries_.back().history.push_back(std::move(past));
    }
    if (name == "Entry" && parent == "Group") {
      out_.entries.push_back(std::move(entries_.back()));
      entries_.pop_back();
    }
  }

  // Saves the flag before end clears it, so that the stored string can still be marked as
  // protected.
  void beforeValue() { wasProtected_ = protected_; }

  [[noreturn]] void fail(const char* message) { throw VaultError(message); }

 private:
  SecretString unprotect(const SecretString& text) {
    wasProtected_ = true;
    auto bytes = base64Decode(std::string_view(text));
    if (!bytes) fail("База KeePass повреждена");
    // Decrypts in place and advances the shared keystream by the length of the value.
    stream_.apply(*bytes);
    SecretString out(asText(*bytes));
    wipe(*bytes);
    return out;
  }

  void binary(const SecretString& text, bool raw) {
    SecretBytes data(text.begin(), text.end());
    if (!raw) {
      auto bytes = base64Decode(std::string_view(text));
      if (!bytes) fail("База KeePass повреждена");
      data.assign(bytes->begin(), bytes->end());
      wipe(*bytes);
    }
    if (compressed_) data = inflate(data);
    out_.binaries.push_back(std::move(data));
  }

  SecretBytes inflate(const SecretBytes& data) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) fail("База KeePass повреждена");
    SecretBytes out;
    std::vector<std::uint8_t> chunk(1 << 16);
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = ::inflate(&z, Z_NO_FLUSH);
      // Z_OK with no input left and room still in the output means the data stopped before its
      // end. Without this test, cut data would not be told apart from a call that merely needs
      // another round.
      if ((rc != Z_OK && rc != Z_STREAM_END) ||
          (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
        inflateEnd(&z);
        fail("База KeePass повреждена");
      }
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
      // Bounds what a small compressed attachment can grow to; `out` passes the limit by no more
      // than one chunk of 65536 bytes before it is refused.
      if (out.size() > limits_.xmlBytes) {
        inflateEnd(&z);
        fail("База KeePass повреждена");
      }
    }
    inflateEnd(&z);
    wipe(chunk);
    return out;
  }

  // A time as 3.1 writes it (ISO 8601) or as 4.x does (base64 of seconds since year 1).
  static std::optional<std::int64_t> timeOf(std::string_view text) {
    if (const auto iso = isoMillis(text)) return iso;
    const auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::int64_t seconds = 0;
    // Little-endian: the loop starts at the last byte, so bytes 1, 2 and six zeros give 2 * 256 +
    // 1 = 513.
    for (std::size_t i = 8; i-- > 0;) seconds = (seconds << 8) | (*bytes)[i];
    // Times before 1970 or more than 253402300799 seconds after it count as absent. Within these
    // bounds the product with 1000 fits in 64 bits; 62135596801 gives 1000.
    if (seconds < kEpochSeconds || seconds > kEpochSeconds + 253402300799) return std::nullopt;
    return (seconds - kEpochSeconds) * 1000;
  }

  KdbxInnerStream& stream_;
  const KdbxLimits& limits_;
  KdbxFile& out_;
  // Names of the open elements, outermost first. end pops its own name first, so back() is then
  // the parent.
  std::vector<std::string> path_;
  std::vector<Group> groups_;
  std::vector<KdbxEntry> entries_;  // the entry being read, and an earlier version inside it
  std::string recycleBin_;
  SecretString text_, value_;
  std::string key_;
  std::optional<std::string> ref_, valueRef_;
  std::optional<std::int64_t> expiry_;
  bool expires_ = false, protected_ = false, compressed_ = false, wasProtected_ = false,
       valueProtected_ = false;
};

// What Expat hands to each callback as user data; `error` holds the first failure.
struct Context {
  Parser* parser;
  XML_Parser xml;
  std::optional<VaultError> error;
};

// Runs one callback on the parser and keeps any standard exception from leaving it. The first
// error is stored and the parse stopped for good.
template <typename F>
void guarded(void* data, F&& f) {
  auto* c = static_cast<Context*>(data);
  // Expat may still make a few calls after XML_StopParser; they must neither touch the parser's
  // state nor replace the first error.
  if (c->error) return;
  try {
    f(*c->parser);
  } catch (const VaultError& e) {
    c->error = e;
    XML_StopParser(c->xml, XML_FALSE);
  } catch (const std::exception&) {
    c->error = VaultError("База KeePass повреждена");
    XML_StopParser(c->xml, XML_FALSE);
  }
}

}  // namespace

void readKdbxXml(std::string_view xml, KdbxInnerStream& stream, const KdbxLimits& limits,
                 KdbxFile& out) {
  if (xml.size() > limits.xmlBytes) throw VaultError("База KeePass повреждена");
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> xmlParser(
      XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!xmlParser) throw VaultError("Не хватило памяти для базы KeePass");
  Parser parser(stream, limits, out);
  Context context{&parser, xmlParser.get(), std::nullopt};
  XML_Parser p = xmlParser.get();
  XML_SetUserData(p, &context);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* name, const XML_Char** attributes) {
        guarded(d, [&](Parser& parser) { parser.start(name, attributes); });
      },
      [](void* d, const XML_Char* name) {
        guarded(d, [&](Parser& parser) {
          parser.beforeValue();
          parser.end(name);
        });
      });
  XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
    guarded(d, [&](Parser& parser) {
      parser.text(std::string_view(s, static_cast<std::size_t>(len)));
    });
  });
  // A database has no document type: one that declares any (and with it entities that could
  // expand without end) is refused before it can.
  XML_SetStartDoctypeDeclHandler(
      p, [](void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(d, [](Parser& parser) {
          parser.fail("База KeePass содержит объявления XML, которых в ней быть не может");
        });
      });
  XML_SetEntityDeclHandler(
      p, [](void* d, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
            const XML_Char*, const XML_Char*) {
        guarded(d, [](Parser& parser) {
          parser.fail("База KeePass содержит объявления XML, которых в ней быть не может");
        });
      });
  const auto status = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Comes before the status check, because a stopped parse also reports failure and the general
  // message would hide the precise one.
  if (context.error) throw *context.error;
  if (status != XML_STATUS_OK) throw VaultError("База KeePass повреждена");
}

}  // namespace tainik
