#include "shell/app/desktop/page_messages.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/secure.hpp"
#include "base/wiping_resource.hpp"
#include "engine/engine.hpp"
#include "shell/bridge.hpp"
#include "shell/state_feed.hpp"

namespace tainik {
namespace {

// The page awaits exactly one answer per message; this keeps WebKit's reply object (and the
// script context that answer values are made in) until the bridge has answered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // The answer travels as its JSON text and the page parses it (web/js/bridge.js): WebKit copies
  // a string across to the web process in one piece, where an object of 10000 items would be
  // built here and then walked and rebuilt there, which takes seconds.
  void send(Bridge::Reply answer) {
    if (answer.json) {
      JSCValue* value = jsc_value_new_string(context_, answer.json->c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.error.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The body arrives as a script value; its JSON text, which may hold a master password, lives
// only as long as it takes to parse, and the request is parsed into wiping storage.
json::value bodyAsJson(JSCValue* body) {
  char* text = jsc_value_to_json(body, 0);
  if (text == nullptr) return nullptr;
  std::optional<json::value> parsed = parseSecretJson(text);
  wipe(text, std::strlen(text));
  g_free(text);
  // Text that is not JSON, or holds a number that JSON cannot write back, is as malformed as
  // JSON that is not an object; the bridge says so.
  return parsed ? std::move(*parsed) : json::value(nullptr);
}

gboolean onVaultMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(body));
  bridge.receive(bodyAsJson(body),
                 [pending](Bridge::Reply answer) { pending->send(std::move(answer)); });
  return TRUE;
}

constexpr const char* kHapticScript =
    "window.__haptic = function () { window.webkit.messageHandlers.haptic.postMessage(1) }";

void addScript(WebKitUserContentManager* manager, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void installPageMessages(WebKitUserContentManager* manager, Bridge& bridge) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vault", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vault", G_CALLBACK(onVaultMessage),
                   &bridge);

  webkit_user_content_manager_register_script_message_handler(manager, "haptic");
  g_signal_connect(manager, "script-message-received::haptic",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) {}), nullptr);
  addScript(manager, kHapticScript);
}

namespace {

// The page's one entry point for the feed (web/js/feed.js). A page that is not up yet has none
// and drops the call: it asks for the state itself once it is.
constexpr std::string_view kFeedCall = "window.__vaultFeed && window.__vaultFeed(kind, payload)";

// The payload goes over as one string argument and is parsed by the page's JSON parser: a script
// holding it as an object literal would go through the full script compiler instead.
void callPage(WebKitWebView* web, PageCall call) {
  auto* text = new SecretString(std::move(call.payload));
  // The variant borrows the text (and its final NUL); it is wiped when WebKit lets go of it.
  GVariant* payload = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      +[](gpointer owned) { delete static_cast<SecretString*>(owned); }, text);
  const std::string kind(call.kind);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "kind", g_variant_new_string(kind.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", payload);
  webkit_web_view_call_async_javascript_function(
      web, kFeedCall.data(), static_cast<gssize>(kFeedCall.size()), g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void sendStateEvents(Engine& engine, WebKitWebView* web) {
  auto feed = std::make_shared<StateFeed>(engine);
  const auto send = [web](PageCall piece) { callPage(web, std::move(piece)); };
  engine.opening = [feed, send](const Engine::Opener& open) { feed->opening(send, open); };
  engine.changing = [feed, send] { feed->ahead(send); };
  engine.changed = [feed, web] { callPage(web, feed->event()); };
}

}  // namespace tainik
