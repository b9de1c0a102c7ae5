#include "shell/app/desktop/page_messages.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/secret_string.hpp"
#include "engine/engine.hpp"
#include "shell/app/desktop/script_values.hpp"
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

gboolean onVaultMessage(WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(body));
  bridge.receive(jsonOfScriptValue(body),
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
  // The variant borrows the text (and its final NUL); it is wiped when the variant goes.
  GVariant* payload = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      +[](gpointer owned) { delete static_cast<SecretString*>(owned); }, text);
  const std::string kind(call.kind);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "kind", g_variant_new_string(kind.c_str()));
  g_variant_dict_insert_value(&arguments, "payload", payload);
  GVariant* built = g_variant_ref_sink(g_variant_dict_end(&arguments));
  // WebKit reads the arguments in their serialised form, which GLib would make in a buffer of
  // its own and free without a wipe, the payload (items, passwords) in it. Serialised here, into
  // wiping memory, the form WebKit reads is this one.
  auto* serialised = new SecretBytes(g_variant_get_size(built));
  g_variant_store(built, serialised->data());
  g_variant_unref(built);
  // WebKit takes a reference of its own without sinking a floating one: a floating variant
  // handed over would never be freed, and with it a copy of every item, unwiped, per call.
  GVariant* ready = g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE_VARDICT, serialised->data(), serialised->size(), TRUE,
      +[](gpointer owned) { delete static_cast<SecretBytes*>(owned); }, serialised));
  webkit_web_view_call_async_javascript_function(web, kFeedCall.data(),
                                                 static_cast<gssize>(kFeedCall.size()), ready,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(ready);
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
