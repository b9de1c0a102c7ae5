#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/loop.hpp"
#include "base/secret_string.hpp"
#include "engine/engine.hpp"

namespace tainik {

// The page's one way in: turns a request {"method", "args"} into engine and vault calls and
// answers it exactly once. Knows nothing of WebKit, so the desktop window and the headless
// tainik-bridge share it. Loop thread only; requests may be answered out of order.
class Bridge {
 public:
  // The answer to one request: a value as JSON text ("null" for methods that return nothing),
  // or an error text, which is the refusal's Russian message. Text rather than a JSON value,
  // because that is what both ends want and the snapshot is cheapest written as text. The value
  // may hold items, a generated password or an export, so it is a SecretString; error texts
  // never hold a secret.
  struct Reply {
    std::optional<SecretString> json;
    std::string error;
    bool ok() const { return json.has_value(); }
  };
  using Respond = std::function<void(Reply)>;

  // What only the program around the bridge can do.
  struct Host {
    // Asks the user for an image file; nothing when they cancel. Gets the request's arguments.
    std::function<void(const json::object& args,
                       std::function<void(std::optional<std::filesystem::path>)>)>
        chooseImage;
    // Switches the window's chrome between dark and light.
    std::function<void(bool dark)> theme;
    // Opens a web address (siteAddress's) in the user's browser; tells whether it could.
    std::function<void(const std::string& url, std::function<void(bool opened)>)> openSite;
    // Opens an attached file's content with the desktop's handler for its type, through a
    // private temporary copy that goes again afterwards. Without one: "unknown method".
    std::function<void(const std::string& name, const std::string& type, SecretBytes content)>
        openFile;
    // Backups, CSV files and attached files are read from and written to the file a request's
    // `path` names (named_files.hpp), for a program whose requests are lines: without it `path` is
    // ignored, as the page has no business naming files.
    bool namedFiles = false;
  };

  Bridge(Engine& engine, Loop& loop, Host host);

  // Takes one posted message body. A malformed envelope is answered at once with "bad message";
  // everything else runs as its own task on the loop.
  void receive(const json::value& body, Respond respond);

 private:
  void dispatch(const std::string& method, const json::object& args, Respond respond);

  Engine& engine_;
  Loop& loop_;
  Host host_;
};

}  // namespace tainik
