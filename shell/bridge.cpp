/*
 * Turns page requests of the form {method, args} into engine, tool and host calls, and answers
 * with JSON text or an error message. A request is checked and copied on arrival, posted to the
 * loop, then looked up by name in a table of handlers, which get what they need through a Context.
 * Handlers that finish at once answer themselves; the others pass a copy of the respond callback
 * on, since the Context ends with the call. A handler refuses by throwing before it has answered,
 * and the exception becomes the error text.
 */
#include "shell/bridge.hpp"

#include <cmath>
#include <unordered_map>

#include "base/bytes.hpp"
#include "base/error_text.hpp"
#include "base/file.hpp"
#include "base/secure.hpp"
#include "base/vault_error.hpp"
#include "base/wiping_resource.hpp"
#include "engine/browser_manifests.hpp"
#include "engine/codes.hpp"
#include "shell/bridge_args.hpp"
#include "shell/named_files.hpp"
#include "shell/site_address.hpp"
#include "tools/generator.hpp"
#include "tools/passphrase.hpp"
#include "tools/strength.hpp"
#include "tools/totp.hpp"

namespace tainik {
namespace {

// The first member of a reply is the JSON text and the second the error. With no argument the text
// is "null", which is how handlers with nothing to report say that they succeeded.
Bridge::Reply success(const json::value& value = nullptr) { return {secretJson(value), ""}; }
// `text` must already be JSON: it becomes the reply as it stands, with no parsing or escaping.
// Plain text belongs in successString.
Bridge::Reply successJson(SecretString text) { return {std::move(text), ""}; }
// A reply that is one string, written straight into the reply's text.
Bridge::Reply successString(std::string_view text) {
  SecretString out;
  appendJsonString(out, text);
  return {std::move(out), ""};
}
// The missing JSON text is what sets a refusal apart from a success, whose text is present even
// when it is "null".
Bridge::Reply failure(std::string text) { return {std::nullopt, std::move(text)}; }

// The refusal's message as the page shows it.
Bridge::Reply failure(const std::exception_ptr& error) {
  return failure(errorText(error, "unknown error"));
}

// Answers with `reply(value)` once an asynchronous engine operation brings a value, or with the
// refusal, also when the reply itself cannot be made.
template <typename T, typename Make>
std::function<void(Outcome<T>)> answerWith(Bridge::Respond respond, Make reply) {
  // outcome.get() rethrows when the operation failed, so a failed operation and a reply that
  // cannot be built end in the same catch. respond is called after the try block, so an exception
  // out of respond itself does not lead to a second answer.
  return [respond = std::move(respond), reply = std::move(reply)](Outcome<T> outcome) {
    Bridge::Reply made;
    try {
      made = reply(outcome.get());
    } catch (...) {
      made = failure(std::current_exception());
    }
    respond(std::move(made));
  };
}

// Answers with null, or with the refusal, once an asynchronous engine operation ends.
Engine::Done answer(Bridge::Respond respond) {
  // An empty exception pointer means that the operation succeeded.
  return [respond = std::move(respond)](std::exception_ptr error) {
    respond(error ? failure(error) : success());
  };
}

// The browser a manifest request names; refused when it names none we know.
const browsers::Browser& namedBrowser(const BridgeArgs& args) {
  // The refusal is thrown rather than returned, so a handler can use the result directly and leave
  // the answer to the catch in dispatch.
  const browsers::Browser* browser = browsers::find(args.string("id"));
  if (browser == nullptr) throw VaultError("Неизвестный браузер");
  return *browser;
}

json::array toArray(std::vector<json::object> objects) {
  json::array out;
  out.reserve(objects.size());
  for (json::object& o : objects) out.emplace_back(std::move(o));
  return out;
}

// What a handler may use while it runs. It is a local of dispatch, so a callback that runs later
// must capture copies of `respond` and of the arguments it needs, and the engine by reference, but
// never the Context itself.
struct Context {
  Engine& engine;
  Loop& loop;
  const Bridge::Host& host;
  BridgeArgs args;
  Bridge::Respond respond;

  // The file the request names, where the host reads and writes files by name.
  std::optional<std::filesystem::path> path() const {
    // Without host.namedFiles a given path counts as absent, and so does an empty one. The
    // handlers then take the branch that carries the content in the request or the reply:
    // csv.import, for one, reads `text`.
    const auto named = stringMember(args.args, "path");
    if (!host.namedFiles || !named || named->empty()) return std::nullopt;
    return std::filesystem::path(std::string(*named));
  }
};

// Where replyOrWrite sends a text, taken from the request while it is at hand.
struct Written {
  // The loop is held by reference and the rest by value, so this stays usable after the Context is
  // gone, as backup.export needs.
  Loop& loop;
  std::optional<std::filesystem::path> path;
  std::filesystem::path dataFolder;
  Bridge::Respond respond;
};
Written writtenAs(const Context& c) { return {c.loop, c.path(), c.engine.dataFolder(), c.respond}; }

// A reply that is one string (successString) for a large text, written on a worker: a backup of
// a large vault is megabytes, and escaping it would hold up the requests behind it. Or, with a
// path, the text goes to that file instead and the reply is null.
template <typename Text>
void replyOrWrite(const Written& w, std::shared_ptr<const Text> text) {
  // The worker shares ownership of the text, so copying the closure copies a pointer and not
  // megabytes, and the text lives until the last closure is gone.
  w.loop.background<SecretString>(
      [text, path = w.path, data = w.dataFolder] {
        SecretString out;
        if (path) {
          writeNamedFile(*path, *text, data);
          // The reply is passed on as finished JSON, so a written file has to be reported with the
          // literal null; an empty string would not be JSON.
          out = SecretString("null");
        } else {
          appendJsonString(out, *text);
        }
        return out;
      },
      answerWith<SecretString>(w.respond,
                               [](SecretString& json) { return successJson(std::move(json)); }));
}

// Reads the file the request names on a worker, then runs `then` with its text on the loop.
void withNamedFile(Context& c, const std::filesystem::path& path,
                   std::function<void(SecretString& text, const Bridge::Respond& respond)> then) {
  // The handler returns before the file is read, so `then` must own whatever else it needs from
  // the request. `respond` is copied out of the Context for the same reason.
  c.loop.background<SecretString>(
      [path] { return readNamedFile(path); },
      [respond = c.respond, then = std::move(then)](Outcome<SecretString> read) {
        // dispatch has long returned when this runs, so its catch no longer covers the request. A
        // failed read, rethrown by get(), and an exception from `then` are both answered here. So
        // `then` must not throw once it has answered.
        try {
          then(read.get(), respond);
        } catch (...) {
          respond(failure(std::current_exception()));
        }
      });
}

void restoreBackup(Engine& engine, std::string text, SecretString password,
                   const Bridge::Respond& respond) {
  // Both forms of backup.import end here, with the text sent in the request or read from a file,
  // so they give the page the same report.
  engine.restoreFromBackup(
      std::move(text), std::move(password),
      answerWith<Vault::Restored>(
          respond, [](const Vault::Restored& restored) { return success(restored.toJson()); }));
}

using Method = void (*)(Context&);

// The file records of an item, for the name and type a file opens with.
json::array engine_files(Engine& engine, const std::string& item) {
  json::array out;
  // The walk has no early exit: entries with another id are skipped one by one. The list is copied
  // out, so the caller can use it after the walk. An unknown item, or one whose `files` is missing
  // or not an array, gives an empty list.
  engine.vault.forEachItem([&](const Entry& entry, const Item& it) {
    if (entry.id != item) return;
    if (const json::value* files = it.if_contains("files"); files && files->is_array()) {
      out = files->get_array();
    }
  });
  return out;
}

// The table is built on the first call and shared from then on. Its handlers are plain function
// pointers, so their lambdas can capture nothing and everything about a request has to come
// through the Context. A new method needs an entry here and must answer each request exactly once,
// now or later.
const std::unordered_map<std::string, Method>& methods() {
  static const std::unordered_map<std::string, Method> table{
      {"state",
       [](Context& c) {
         SecretString text;
         // The engine writes the snapshot as JSON text straight into the secret string, so no JSON
         // tree of the whole state is built on the way.
         c.engine.appendSnapshot(text);
         c.respond(successJson(std::move(text)));
       }},
      {"vault.create",
       [](Context& c) { c.engine.create(c.args.secret("password"), answer(c.respond)); }},
      {"vault.unlock",
       [](Context& c) { c.engine.unlock(c.args.secret("password"), answer(c.respond)); }},
      {"vault.recover",
       [](Context& c) {
         c.engine.recoverEarlier(c.args.secret("password"),
                                 answerWith<std::size_t>(c.respond, [](std::size_t recovered) {
                                   return success(json::value(recovered));
                                 }));
       }},
      {"vault.lock",
       [](Context& c) {
         c.engine.lock();
         c.respond(success());
       }},
      {"vault.change",
       [](Context& c) {
         c.engine.changePassword(c.args.secret("old"), c.args.secret("new"), answer(c.respond));
       }},
      {"vault.wipe",
       [](Context& c) {
         c.engine.wipe();
         c.respond(success());
       }},
      {"vault.setaside", [](Context& c) { c.respond(success(json::value(c.engine.setAside()))); }},
      {"vault.restore",
       [](Context& c) { c.respond(success(json::value(c.engine.restoreBackup()))); }},
      {"item.save",
       [](Context& c) { c.respond(success(json::value(c.engine.save(c.args.object("item"))))); }},
      {"item.draft",
       [](Context& c) {
         // An `item` that is an object is the draft; anything else (none, null) clears it.
         const json::value* item = c.args.args.if_contains("item");
         c.engine.keepDraft(item != nullptr && item->is_object()
                                ? std::optional<Item>(c.args.object("item"))
                                : std::nullopt);
         c.respond(success());
       }},
      {"vault.check",
       [](Context& c) {
         c.engine.checkPassword(
             c.args.secret("password"),
             answerWith<bool>(c.respond, [](bool right) { return success(json::value(right)); }));
       }},
      {"item.delete",
       [](Context& c) {
         // `ids` deletes many for good with one write (emptying the trash).
         if (c.args.args.contains("ids")) {
           // The presence of `ids` alone decides, so a request with an empty list does not fall
           // back to `id`.
           c.engine.deleteItems(c.args.strings("ids"));
         } else {
           c.engine.deleteItem(c.args.string("id"));
         }
         c.respond(success());
       }},
      {"item.trash",
       [](Context& c) { c.respond(success(json::value(c.engine.trash(c.args.strings("ids"))))); }},
      {"item.restore",
       [](Context& c) {
         c.respond(success(json::value(c.engine.restore(c.args.strings("ids")))));
       }},
      {"folder.create",
       [](Context& c) {
         c.engine.makeFolder(c.args.view("path"));
         c.respond(success());
       }},
      {"folder.rename",
       [](Context& c) {
         c.respond(
             success(json::value(c.engine.renameFolder(c.args.view("from"), c.args.view("to")))));
       }},
      {"folder.delete",
       [](Context& c) {
         c.respond(success(json::value(c.engine.trashFolder(c.args.view("path")))));
       }},
      {"folder.fromtitles",
       [](Context& c) { c.respond(success(json::value(c.engine.foldersFromTitles()))); }},
      {"item.move",
       [](Context& c) {
         c.respond(success(
             json::value(c.engine.moveItems(c.args.strings("ids"), c.args.view("folder")))));
       }},
      {"totp.codes",
       [](Context& c) { c.respond(success(toArray(codes(c.engine.vault, c.loop.now())))); }},
      {"totp.parse",
       [](Context& c) {
         auto item = TOTP::parseCodeLink(c.args.string("uri"));
         c.respond(item ? success(std::move(*item)) : failure("Это не ссылка otpauth://totp"));
       }},
      {"file.add",
       [](Context& c) {
         std::optional<Bytes> data;
         if (const auto path = c.path()) {
           const SecretString text = readNamedFile(*path);
           // The vault takes bytes, so the text read from the file is copied over unchanged,
           // without any base64 step.
           data = Bytes(text.begin(), text.end());
         } else {
           const json::value* given = c.args.args.if_contains("data");
           if (given != nullptr && given->is_string()) data = base64Decode(given->get_string());
           // Missing data, data that is not a string and undecodable base64 all leave `data` empty
           // and get the same refusal.
           if (!data) return c.respond(failure("Содержимое файла повреждено"));
         }
         std::string name(c.args.view("name"));
         // A name sent by the page wins. Otherwise the last part of the path serves:
         // "/home/u/scan.pdf" gives "scan.pdf".
         if (name.empty() && c.args.args.contains("path")) {
           name = std::filesystem::path(c.args.string("path")).filename().string();
         }
         const std::string id = c.engine.addFile(c.args.string("item"), name, *data);
         // The plain content is wiped only after addFile has taken it; wiping earlier would store
         // a blanked file.
         wipe(*data);
         c.respond(success(json::value(id)));
       }},
      {"file.get",
       [](Context& c) {
         SecretBytes content =
             c.engine.vault.fileContent(c.args.string("item"), c.args.string("file"));
         if (const auto path = c.path()) {
           // A view of the same bytes, so no second plain copy is made for writing. It is valid
           // only while `content` lives.
           const std::string_view text(reinterpret_cast<const char*>(content.data()),
                                       content.size());
           writeNamedFile(*path, text, c.engine.dataFolder());
           return c.respond(success());
         }
         c.respond(successString(base64Encode(content)));
       }},
      {"file.open",
       [](Context& c) {
         // A host that cannot open files gives the same answer as a method missing from the table,
         // so the page needs to handle just one case.
         if (!c.host.openFile) return c.respond(failure("unknown method"));
         const std::string item = c.args.string("item");
         const std::string file = c.args.string("file");
         SecretBytes content = c.engine.vault.fileContent(item, file);
         // These defaults stay when the item has no record for the file, or when the record lacks
         // a name or a type.
         std::string name = "file";
         std::string type = "application/octet-stream";
         for (const json::value& v : engine_files(c.engine, item)) {
           // A record without a string `id` compares unequal and is skipped. The loop goes on
           // after a match, so of two records with the same id the later one wins.
           if (!v.is_object() || stringMember(v.get_object(), "id") != file) continue;
           name = std::string(stringMember(v.get_object(), "name").value_or(name));
           type = std::string(stringMember(v.get_object(), "type").value_or(type));
         }
         c.host.openFile(name, type, std::move(content));
         c.respond(success());
       }},
      {"file.remove",
       [](Context& c) {
         c.engine.removeFile(c.args.string("item"), c.args.string("file"));
         c.respond(success());
       }},
      {"totp.fold",
       [](Context& c) {
         c.engine.foldCode(c.args.string("code"), c.args.string("login"));
         c.respond(success());
       }},
      {"qr.image",
       [](Context& c) {
         Engine& engine = c.engine;
         c.host.chooseImage(c.args.args, [&engine, respond = c.respond](auto path) {
           // No path from the chooser is answered with null and not as an error; only an image
           // without a readable code is refused.
           if (!path) return respond(success());
           engine.qr(*path, [respond](std::optional<std::string> text) {
             respond(text ? success(json::value(*text)) : failure("На картинке не нашёл QR-код"));
           });
         });
       }},
      {"gen",
       [](Context& c) {
         const BridgeArgs& a = c.args;
         // "words": a passphrase of that many words from the system's EFF list.
         if (const std::int64_t words = a.integer("words", 0); words > 0) {
           const auto text = readFile(Passphrase::kEffWordList);
           const auto list = text ? Passphrase::parseWordList(*text) : std::vector<std::string>{};
           // An unreadable file gives an empty list and is refused here as well. A short list must
           // not pass either, since each word drawn from it would add too little entropy.
           if (list.size() < 1000) {
             return c.respond(failure("Нет списка слов: установите пакет diceware"));
           }
           const std::string sep = a.args.contains("sep") ? a.string("sep") : "-";
           // The limit counts bytes, not characters: an en dash takes three in UTF-8 and is kept,
           // while one with a space on each side takes five and becomes "-". An empty separator is
           // kept, which joins the words directly.
           return c.respond(successString(Passphrase::make(list, words, sep.size() <= 3 ? sep : "-",
                                                           a.boolean("caps", false))));
         }
         // The defaults apply to each option the request leaves out: 20 characters from all four
         // classes, with `ambiguous` off.
         c.respond(successString(
             Generator::make(a.integer("length", 20), a.boolean("lower", true),
                             a.boolean("upper", true), a.boolean("digits", true),
                             a.boolean("symbols", true), a.boolean("ambiguous", false))));
       }},
      {"password.strength",
       [](Context& c) {
         const Strength::Estimate e = Strength::estimate(c.args.secret("password"));
         // The bits are rounded to one decimal: 43.27 becomes 432.7, then 433, then 43.3.
         c.respond(success(json::object{{"score", e.score},
                                        {"bits", std::round(e.bits * 10) / 10},
                                        {"text", Strength::label(e.score)}}));
       }},
      {"health.check",
       [](Context& c) {
         // The report arrives as JSON text already; successString would escape it into one long
         // string.
         c.engine.checkHealth(answerWith<std::string>(c.respond, [](const std::string& report) {
           return successJson(SecretString(report));
         }));
       }},
      {"copy",
       [](Context& c) {
         // Text counts as sensitive unless the request says otherwise, so a forgotten flag errs on
         // the side of caution.
         c.engine.copy(c.args.view("text"), c.args.boolean("sensitive", true));
         c.respond(success());
       }},
      {"sync.now",
       [](Context& c) {
         c.engine.sync();
         c.respond(success());
       }},
      {"account.login",
       [](Context& c) {
         // The three account methods share signIn and differ in what they fill in: this one gives
         // neither invite nor code, registering adds the invite, and account.code sends the code
         // with an empty login and password.
         c.engine.signIn(c.args.string("login"), c.args.secret("password"), std::nullopt,
                         std::nullopt, answer(c.respond));
       }},
      {"account.register",
       [](Context& c) {
         c.engine.signIn(c.args.string("login"), c.args.secret("password"), c.args.string("invite"),
                         std::nullopt, answer(c.respond));
       }},
      {"account.code",
       [](Context& c) {
         c.engine.signIn("", SecretString(), std::nullopt, c.args.string("code"),
                         answer(c.respond));
       }},
      {"account.signout",
       [](Context& c) {
         c.engine.signOut();
         c.respond(success());
       }},
      {"csv.import",
       [](Context& c) {
         const auto path = c.path();
         if (!path) {
           c.respond(success(c.engine.importCSV(c.args.view("text")).toJson()));
           return;
         }
         // Only the reading happens on the worker. The import itself runs in the callback on the
         // loop, where the engine may be used.
         withNamedFile(c, *path, [&engine = c.engine](SecretString& text, auto& respond) {
           respond(success(engine.importCSV(text).toJson()));
         });
       }},
      {"import.file",
       [](Context& c) {
         // `data` and `keyfile` are base64; a password or key file only when the request has one.
         const auto decoded = [&](std::string_view key) -> std::optional<SecretBytes> {
           // An absent or empty member means that nothing was given, while undecodable base64
           // throws and refuses the whole request. The lambda refers to the Context, so it may be
           // called only before this handler returns.
           const auto text = stringMember(c.args.args, key);
           if (!text || text->empty()) return std::nullopt;
           auto bytes = base64Decode(*text);
           if (!bytes) throw VaultError("Файл передан повреждённым");
           SecretBytes out(bytes->begin(), bytes->end());
           // The decoder returns ordinary bytes, so they are wiped once the secret copy exists.
           wipe(*bytes);
           return out;
         };
         std::optional<SecretString> password;
         if (const auto given = stringMember(c.args.args, "password"); given && !given->empty())
           password = SecretString(*given);
         // The key file is decoded before the two branches part, so a damaged one is refused
         // before any named file is read.
         std::optional<SecretBytes> keyFile = decoded("keyfile");
         const auto reply = answerWith<json::object>(
             c.respond, [](const json::object& report) { return success(report); });
         if (const auto path = c.path()) {
           // The password, key file and reply are captured by value, because this handler has
           // returned by the time the text arrives.
           withNamedFile(
               c, *path, [&engine = c.engine, password, keyFile, reply](SecretString& text, auto&) {
                 engine.importFile(SecretBytes(text.begin(), text.end()), password, keyFile, reply);
               });
           return;
         }
         // Without `data` the engine gets empty content, and its verdict becomes the answer.
         c.engine.importFile(decoded("data").value_or(SecretBytes()), std::move(password),
                             std::move(keyFile), reply);
       }},
      {"backup.export",
       [](Context& c) {
         // writtenAs runs now, while the Context exists; the backup arrives later, when only that
         // copy is left.
         c.engine.makeBackup(
             c.args.secret("password"), [w = writtenAs(c)](Outcome<std::string> made) {
               // get() rethrows when the backup could not be made. This callback runs outside the
               // try in dispatch, so it has to turn the exception into an answer itself.
               try {
                 replyOrWrite(w, std::make_shared<const std::string>(std::move(made.get())));
               } catch (...) {
                 w.respond(failure(std::current_exception()));
               }
             });
       }},
      {"backup.import",
       [](Context& c) {
         const auto path = c.path();
         if (!path) {
           restoreBackup(c.engine, c.args.string("text"), c.args.secret("password"), c.respond);
           return;
         }
         // The password is taken from the request now and kept in the closure until the file has
         // been read.
         withNamedFile(c, *path,
                       [&engine = c.engine, password = c.args.secret("password")](
                           SecretString& text, auto& respond) {
                         restoreBackup(engine, std::string(text), password, respond);
                       });
       }},
      {"csv.export",
       [](Context& c) {
         if (!c.path()) {
           c.respond(successString(c.engine.vault.exportCSV()));
           return;
         }
         // The export is made here on the loop, since it reads the vault; only writing the
         // finished text goes to the worker.
         replyOrWrite(writtenAs(c),
                      std::make_shared<const SecretString>(c.engine.vault.exportCSV()));
       }},
      {"set",
       [](Context& c) {
         const json::value* key = c.args.args.if_contains("key");
         const json::value* value = c.args.args.if_contains("value");
         // The pointer test asks whether `value` was sent at all, so a JSON null is passed on to
         // the engine as a value. A request without a string key or without a value changes
         // nothing and is still answered with null.
         if (key != nullptr && key->is_string() && value != nullptr) {
           c.engine.set(std::string(key->get_string()), *value);
         }
         c.respond(success());
       }},
      {"favicon.get",
       [](Context& c) {
         c.engine.favicon(c.args.string("domain"), [respond = c.respond](auto url) {
           // Having no icon is an ordinary result, answered with null rather than an error.
           respond(url ? success(json::value(*url)) : success());
         });
       }},
      {"touch",
       [](Context& c) {
         c.engine.touch();
         c.respond(success());
       }},
      {"site.open",
       [](Context& c) {
         // The host is given the address siteAddress returns, not the page's own text, and is not
         // called at all when there is none.
         const std::optional<std::string> url = siteAddress(c.args.view("url"));
         if (!url) return c.respond(failure("Это не адрес сайта"));
         c.host.openSite(*url, [respond = c.respond](bool opened) {
           respond(opened ? success() : failure("Не удалось открыть сайт"));
         });
       }},
      {"browser.answer",
       [](Context& c) {
         // Both flags default to false, so an answer that lacks them neither allows the browser
         // nor remembers it.
         c.engine.answerBrowser(c.args.string("request"), c.args.boolean("allow", false),
                                c.args.string("name"), c.args.boolean("remember", false));
         c.respond(success());
       }},
      {"browser.forget",
       [](Context& c) {
         c.engine.forgetBrowser(c.args.string("id"));
         c.respond(success());
       }},
      {"theme",
       [](Context& c) {
         c.host.theme(c.args.boolean("dark", true));
         c.respond(success());
       }},
      // The browsers' host manifests: files in the user's home, not the vault's, so they are
      // looked at afresh on every request and need no unlocked vault.
      {"browser.manifests",
       [](Context& c) {
         json::array out;
         for (const browsers::Found& f : browsers::survey(browsers::Place::current())) {
           out.emplace_back(f.toJson());
         }
         c.respond(success(out));
       }},
      {"browser.install",
       [](Context& c) {
         // An existing manifest is a matter for install to judge; the request must send `replace`
         // as true to ask for replacement.
         browsers::install(namedBrowser(c.args), browsers::Place::current(),
                           c.args.boolean("replace", false));
         c.respond(success());
       }},
      {"browser.remove",
       [](Context& c) {
         browsers::remove(namedBrowser(c.args), browsers::Place::current());
         c.respond(success());
       }},
  };
  return table;
}

}  // namespace

Bridge::Bridge(Engine& engine, Loop& loop, Host host)
    : engine_(engine), loop_(loop), host_(std::move(host)) {}

// A message without a string `method` is answered at once, before anything is posted. Otherwise
// the answer comes from the posted task, so the bridge must still exist when that task runs.
void Bridge::receive(const json::value& body, Respond respond) {
  const json::value* method = body.is_object() ? body.get_object().if_contains("method") : nullptr;
  if (method == nullptr || !method->is_string()) {
    respond(failure("bad message"));
    return;
  }
  const json::value* args = body.get_object().if_contains("args");
  // `body` is only borrowed from the caller, so the task takes its own copies of the name and the
  // arguments. The arguments are copied into wiping storage, as they may hold passwords. Arguments
  // that are missing or not an object become an empty object, and each handler then applies its
  // own defaults or refusals.
  loop_.post(
      [this, name = std::string(method->get_string()),
       args = args != nullptr && args->is_object()
                  ? json::object(args->get_object(), wipingStorage())
                  : json::object(),
       respond = std::move(respond)]() mutable { dispatch(name, args, std::move(respond)); });
}

void Bridge::dispatch(const std::string& method, const json::object& args, Respond respond) {
  const auto found = methods().find(method);
  if (found == methods().end()) {
    respond(failure("unknown method"));
    return;
  }
  // `respond` is copied into the Context, not moved, because the catch below still needs it when
  // the handler throws.
  Context context{engine_, loop_, host_, BridgeArgs{args}, respond};
  try {
    found->second(context);
  } catch (...) {
    // This covers only what is thrown while the handler itself runs. Since handlers compute their
    // result before calling respond, a refusal by the engine gets here with the request still
    // unanswered.
    respond(failure(std::current_exception()));
  }
}

}  // namespace tainik
