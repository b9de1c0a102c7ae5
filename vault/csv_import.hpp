#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vault/csv.hpp"

namespace tainik {

using Item = json::object;  // as in vault.hpp

// What an import did, row by row, for the user to see. Rows are numbered as a spreadsheet shows
// them: the header is row 1.
struct CsvImport {
  struct Row {
    std::int64_t row = 0;
    std::string reason;  // Russian, shown as is
  };
  std::int64_t logins = 0;
  std::int64_t notes = 0;
  std::int64_t codes = 0;       // one-time-code items made from logins' codes
  std::int64_t duplicates = 0;  // rows whose item the vault already held
  std::int64_t folders = 0;     // folders the items brought in are in (a database's import)
  std::int64_t files = 0;       // attached files brought in (a database's import)
  bool database = false;        // a database's import: the report also says folders and files
  std::vector<Row> skipped;     // rows that brought nothing in
  std::vector<Row> warnings;    // rows brought in with something Tainik could not take as it was;
                                // row 1 for what a whole column holds

  // Rows that brought an item in.
  std::int64_t imported() const { return logins + notes; }
  json::object toJson() const;
};

// The columns a CSV header names, found by the aliases of the plain format and of the exports of
// KeePassXC ("Group","Title","Username","Password","URL","Notes","TOTP",…,"Created"), Bitwarden
// (folder or collections,favorite,type,name,notes,fields,reprompt,login_uri,login_username,
// login_password,login_totp), Firefox (timeCreated, timePasswordChanged), Safari and 1Password
// (OTPAuth) and Dashlane (otpUrl). Every value of a row lands in its item, or the report says
// why not: a column with no meaning here becomes a custom field named as the header names it.
class CsvColumns {
 public:
  // Throws "Не нашёл колонку password" when the header has no password column.
  explicit CsvColumns(const CsvRow& header);

  // What the header says about whole columns that are not brought in, for row 1 of the report.
  const std::vector<std::string>& columnWarnings() const { return columnWarnings_; }

  // The items one row brings in: a login or a note, and a one-time-code item for a login's code.
  // Takes the row's fields (they are moved out).
  struct Mapped {
    std::optional<Item> item;
    std::optional<Item> code;
    std::string skipped;                // why nothing came in, when `item` is empty
    std::vector<std::string> warnings;  // what came in otherwise than it stood
  };
  Mapped map(CsvRow& row) const;

 private:
  enum Field {
    kPass,
    kTitle,
    kUrl,
    kUser,
    kNotes,
    kGroup,
    kTotp,
    kType,
    kFavorite,
    kFields,
    kCreated,
    kModified,
    kOtpLink,
    kCollections,
    kReprompt,
    kIcon,
    kCount
  };
  struct Extra {
    std::size_t position;
    std::string name;  // as the header writes it
    bool hidden;
  };
  std::optional<std::size_t> positions_[kCount];
  std::string createdName_, modifiedName_;  // the time columns as the header writes them
  std::vector<Extra> extras_;
  std::vector<std::string> columnWarnings_;
  // KeePassXC writes every group as a path under the database's root group, whose name says
  // nothing about the entry.
  bool groupHasRoot_ = false;
};

// The key under which an import recognises an item the vault already holds: the kind with the
// title, user name and address of a login, or the title and text of a note, its folder and
// whether it is in the trash. Nothing for other kinds.
std::optional<SecretString> duplicateKey(const Item& item);

// Milliseconds since 1970 of an ISO 8601 time as KeePassXC writes it ("2024-01-31T08:15:00Z",
// optionally with fractions or an offset); nothing for any other text.
std::optional<std::int64_t> isoMillis(std::string_view text);

}  // namespace tainik
