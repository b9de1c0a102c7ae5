#pragma once

#include <filesystem>
#include <string>

namespace tainik {

// What a copy moved, for the operator.
struct CopyCounts {
  std::int64_t accounts = 0;
  std::int64_t records = 0;
};

// Copies a SQLite hub into an empty PostgreSQL database (`uri`): accounts with their keys'
// hashes and counters, tokens, invitations, codes, records with their seq, cached icons. Ids and
// positions stay as they were, so devices carry on with their tokens and cursors. One
// transaction: on any failure the database is left as it was. The SQLite file is first brought
// to the current layout; a hub must not be writing to it meanwhile. Throws std::runtime_error,
// also when the target already holds accounts.
CopyCounts copySqliteToPostgres(const std::filesystem::path& file, const std::string& uri);

}  // namespace tainik
