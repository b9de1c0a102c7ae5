/*
 * Holds the rules for an item's optional members and for folder paths. checkShape stands before a
 * save and throws VaultError at the first malformed member, letting absent ones pass.
 * folderProblem judges a path and requireFolder turns its answer into the exception, while
 * tidyFolder never refuses: it builds a path that folderProblem accepts out of loose text. No
 * state is kept between calls.
 */
#include "vault/item_shape.hpp"

#include "base/otp_link.hpp"
#include "base/vault_error.hpp"

namespace tainik {
namespace {

// Characters as the user counts them (code points): a Russian name takes two bytes a letter.
std::size_t charsIn(std::string_view text) {
  std::size_t count = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx and is skipped: "Я" is D0 AF, where D0 counts
  // and AF does not, so the two bytes make one character.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

bool blank(std::string_view name) {
  return name.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Without this return, text of nothing but spaces would pass npos to substr, which throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool isListOf(const json::value* v, bool (*member)(const json::value&)) {
  // A missing list passes, but a JSON null under the key is no array and is refused.
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const json::value& m : v->get_array()) {
    if (!member(m)) return false;
  }
  return true;
}

bool isField(const json::value& v) {
  if (!v.is_object()) return false;
  const json::object& f = v.get_object();
  const json::value* name = f.if_contains("name");
  const json::value* value = f.if_contains("value");
  const json::value* hidden = f.if_contains("hidden");
  return name != nullptr && name->is_string() && (value == nullptr || value->is_string()) &&
         (hidden == nullptr || hidden->is_bool());
}

bool isFileRecord(const json::value& v) {
  if (!v.is_object()) return false;
  const json::object& f = v.get_object();
  const auto text = [&](std::string_view key) {
    const json::value* m = f.if_contains(key);
    return m != nullptr && m->is_string();
  };
  const auto whole = [&](std::string_view key) {
    const json::value* m = f.if_contains(key);
    return m != nullptr && wholeNumber(*m).has_value();
  };
  // The order matters: text("id") proves that the member is there and a string before at() and
  // get_string() rely on it.
  return text("id") && !f.at("id").get_string().empty() && text("name") && whole("size") &&
         (f.if_contains("type") == nullptr || text("type")) &&
         (f.if_contains("added") == nullptr || whole("added"));
}

}  // namespace

std::optional<std::string_view> folderProblem(std::string_view path) {
  if (path.empty()) return std::nullopt;
  if (charsIn(path) > kMaxFolderChars) return "Путь папки длиннее 1000 символов";
  if (path.front() == '/' || path.back() == '/')
    return "Путь папки не может начинаться или заканчиваться знаком «/»";
  std::size_t from = 0;
  for (;;) {
    const auto slash = path.find('/', from);
    // When no slash is left, npos as the length takes the rest of the path. In "a//b" the second
    // round starts at the second slash and finds an empty name.
    if (blank(path.substr(from, slash == std::string_view::npos ? slash : slash - from)))
      return "В пути папки есть пустое имя";
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return std::nullopt;
}

void requireFolder(std::string_view path) {
  if (const auto problem = folderProblem(path)) throw VaultError(std::string(*problem));
}

std::string_view folderOf(const json::object& item) {
  return stringMember(item, "folder").value_or("");
}

bool inFolder(std::string_view folder, std::string_view path) {
  if (path.empty()) return true;
  // The "/" after the prefix keeps "Работа2" out of "Работа". The index is in range, as a longer
  // folder that starts with `path` has a byte there.
  return folder.starts_with(path) && (folder.size() == path.size() || folder[path.size()] == '/');
}

std::string movedFolder(std::string_view folder, std::string_view from, std::string_view to) {
  std::string out(to);
  const std::string_view rest = folder.substr(from.size());
  // Moving "A/B/C" from "A/B" to "" leaves "/C", whose slash must go, as a path may not start with
  // one.
  if (to.empty() && rest.starts_with('/')) {
    out += rest.substr(1);
  } else {
    out += rest;
  }
  return out;
}

std::string tidyFolder(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  std::size_t from = 0;
  for (;;) {
    const auto slash = text.find('/', from);
    const std::string_view name =
        trimmed(text.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (!name.empty()) {
      const std::size_t more = charsIn(name) + (out.empty() ? 0 : 1);
      // Stops at the first name that does not fit, even if a later one would, so no level is left
      // out of the middle. With 990 characters so far, a name of 10 needs 11 with its slash and is
      // dropped.
      if (chars + more > kMaxFolderChars) break;
      if (!out.empty()) out += '/';
      out += name;
      chars += more;
    }
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

void checkShape(const json::object& item) {
  if (const json::value* folder = item.if_contains("folder")) {
    if (!folder->is_string()) throw VaultError("Папка записи должна быть строкой");
    requireFolder(folder->get_string());
  }
  if (!isListOf(item.if_contains("fields"), isField))
    throw VaultError("Дополнительные поля должны быть списком объектов с названием и значением");
  if (!isListOf(item.if_contains("urls"), [](const json::value& v) { return v.is_string(); }))
    throw VaultError("Адреса сайта должны быть строками");
  if (const json::value* otp = item.if_contains("otp")) {
    // An empty string passes without being read as a link.
    if (!otp->is_string() ||
        (!otp->get_string().empty() && !TOTP::readLink(otp->get_string()).has_value()))
      throw VaultError("Одноразовый код логина: это не ссылка otpauth://totp");
  }
  if (!isListOf(item.if_contains("files"), isFileRecord))
    throw VaultError("Список вложенных файлов повреждён");
}

}  // namespace tainik
