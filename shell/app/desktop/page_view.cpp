#include "shell/app/desktop/page_view.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app/desktop/page_choosers.hpp"
#include "shell/app/desktop/page_downloads.hpp"
#include "shell/app/desktop/page_menu.hpp"
#include "shell/app/desktop/page_scheme.hpp"
#include "shell/app/downloads.hpp"
#include "shell/app/launch_options.hpp"

namespace tainik {
namespace {

bool isPageAddress(const char* uri) {
  // GLib gives the scheme lower-cased and interned: nothing to free.
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  return scheme != nullptr && std::string_view(scheme) == "vault";
}

gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (isPageAddress(uri)) return FALSE;
  // The page saves a file by pointing <a download> at a blob it made. WebKitGTK asks about that
  // as a navigation (and, made a download here, no response decision follows), so this is the
  // one place to let it through; the context's download handling then puts it where the user
  // says.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      isPageBlobAddress(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void reloadAfterCrash(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer) {
  // Termination we asked for ourselves is not a crash to recover from.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_load_uri(web, kPageAddress);
}

void acceptAutomation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tainik");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver asks for a browsing context; the app has exactly one, the page's.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return WEBKIT_WEB_VIEW(view);
                   }),
                   data);
}

}  // namespace

WebKitWebView* createPageView(const LaunchOptions& options, const std::filesystem::path& webRoot) {
  WebKitWebContext* context = webkit_web_context_get_default();
  registerPageScheme(context, webRoot);
  installPageDownloads(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.inspect);
  // The page is ours and needs nothing that reaches out or lingers on its own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  auto* web = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  // The window's own background shows until the page paints, instead of a white flash.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(web, &clear);

  g_signal_connect(web, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  // window.open() skips the navigation policy and comes here; no second view is ever made.
  g_signal_connect(web, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(reloadAfterCrash), nullptr);
  installPageChoosers(web);
  installPageMenu(web, options.inspect);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // A driver ends its session by closing the browsing context; for us that ends the run, so
    // no browser is left behind once the test is over.
    g_signal_connect(web, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       g_application_quit(g_application_get_default());
                     }),
                     nullptr);
    g_signal_connect(context, "automation-started", G_CALLBACK(acceptAutomation), web);
  }
  return web;
}

}  // namespace tainik
