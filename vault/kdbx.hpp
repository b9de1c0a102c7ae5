#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_string.hpp"

namespace tainik {

// A KeePass database (.kdbx, versions 3.1 and 4.x) as it reads: its entries with everything they
// hold, their groups and their attached files. Reading is pure work (key derivation included) for
// a worker; turning it into items is the vault's (Vault::importKdbx).
struct KdbxEntry {
  struct Value {
    std::string key;
    SecretString value;
    bool protectedValue = false;  // the file kept it encrypted in memory: a secret
  };
  struct Attachment {
    std::string name;
    std::size_t binary = 0;  // index in KdbxFile::binaries
  };
  std::string uuid;                // base64, as the XML writes it
  std::vector<std::string> group;  // the group names below the root group (or the recycle bin)
  bool recycled = false;           // in the recycle bin, or a group under it
  std::vector<Value> strings;      // Title, UserName, Password, URL, Notes and custom ones
  std::vector<Attachment> attachments;
  std::string tags;
  std::optional<std::int64_t> created, modified, moved, expires;  // ms since 1970
  std::vector<KdbxEntry> history;                                 // earlier versions, oldest first

  const SecretString* find(std::string_view key) const;
};

struct KdbxFile {
  int major = 0, minor = 0;
  std::vector<KdbxEntry> entries;
  std::vector<SecretBytes> binaries;
};

// How far a file may make the reader go before it is refused as hostile: Argon2's memory and
// passes, AES-KDF's rounds, the size of the decompressed XML and how deep it nests.
struct KdbxLimits {
  std::uint64_t argon2Memory = 1ull << 30;  // bytes
  std::uint64_t argon2Iterations = 100;
  std::uint64_t aesRounds = 100'000'000;
  std::size_t xmlBytes = 512u << 20;
  std::size_t depth = 128;
};

// Whether `file` begins as a KeePass database does.
bool looksLikeKdbx(std::span<const std::uint8_t> file);

// The key a password and/or a key file make. Either may be missing, not both.
SecretBytes kdbxCompositeKey(const std::optional<SecretString>& password,
                             const std::optional<SecretBytes>& keyFile);

// Reads and decrypts a database. Throws VaultError with the user's reason: a wrong password or
// key file, a damaged file, a cipher or key kind Tainik does not read, a newer format, limits.
KdbxFile readKdbx(std::span<const std::uint8_t> file, const SecretBytes& compositeKey,
                  const KdbxLimits& limits = {});

}  // namespace tainik
