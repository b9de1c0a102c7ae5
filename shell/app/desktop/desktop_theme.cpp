/*
 * Works out whether the desktop wants a dark look and keeps the page told of it. The constructor
 * decides from the GTK settings at once, then asks the settings portal asynchronously; the
 * portal's reply, its change signals and GTK theme changes all lead back to decide(), which passes
 * on only a changed answer. The portal's asynchronous callbacks can arrive after destruction, so
 * they check a weak pointer to alive_ first. The web view must still exist whenever decide() runs.
 */
#include "shell/app/desktop/desktop_theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app/color_scheme.hpp"

namespace tainik {
namespace {

constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";

// The portal wraps the value in one variant (ReadOne, newer Read) or two (older Read).
std::optional<std::uint32_t> schemeOf(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  // A loop rather than a fixed count: a uint32 1 inside two variants takes two turns and gives 1.
  // Each turn takes a reference to the inner value before dropping the outer one. A value of
  // another type ends as nullopt.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> scheme;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
  g_variant_unref(v);
  return scheme;
}

std::string themeName(GtkSettings* settings) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

}  // namespace

DesktopTheme::DesktopTheme(WebKitWebView* web) : web_(web), settings_(gtk_settings_get_default()) {
  gboolean preferDark = FALSE;
  // Read once, before the first decision: the app later writes this same property for its own
  // look, so reading it again could return the app's choice, not the desktop's.
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  preferDarkAtStart_ = preferDark != FALSE;
  themeWatch_ =
      g_signal_connect_swapped(settings_, "notify::gtk-theme-name",
                               G_CALLBACK(+[](DesktopTheme* self) { self->decide(); }), this);
  // Gives the page a value from GTK alone, without waiting for the portal.
  decide();

  using Weak = std::weak_ptr<bool>;
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<Weak, DesktopTheme*>> ctx(
            static_cast<std::pair<Weak, DesktopTheme*>*>(data));
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
        if (proxy == nullptr) return;
        // The object was destroyed while the proxy was being created; the finish call handed over
        // a reference, so it is released here.
        if (ctx->first.expired()) {
          g_object_unref(proxy);
          return;
        }
        DesktopTheme* self = ctx->second;
        self->portal_ = proxy;
        g_signal_connect(
            proxy, "g-signal",
            G_CALLBACK(+[](GDBusProxy*, const char*, const char* signal, GVariant* parameters,
                           gpointer data) {
              if (std::string_view(signal) != "SettingChanged") return;
              const char* ns = nullptr;
              const char* key = nullptr;
              GVariant* value = nullptr;
              // ns and key borrow from parameters; only value is a new reference to release.
              g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
              if (std::string_view(ns) == kNamespace && std::string_view(key) == kKey) {
                static_cast<DesktopTheme*>(data)->portalAnswered(schemeOf(value));
              }
              g_variant_unref(value);
            }),
            self);
        // No portal on the bus, or one without this setting: the GTK settings stand.
        g_dbus_proxy_call(
            proxy, "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
              std::unique_ptr<Weak> alive(static_cast<Weak*>(data));
              GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, nullptr);
              if (reply == nullptr) return;
              if (!alive->expired()) {
                GVariant* value = g_variant_get_child_value(reply, 0);
                auto* self =
                    static_cast<DesktopTheme*>(g_object_get_data(G_OBJECT(source), "tainik-theme"));
                if (self != nullptr) self->portalAnswered(schemeOf(value));
                g_variant_unref(value);
              }
              g_variant_unref(reply);
            },
            new Weak(self->alive_));
        // Set after the call starts, yet in time: the main loop delivers the reply only after this
        // callback returns.
        g_object_set_data(G_OBJECT(proxy), "tainik-theme", self);
      },
      new std::pair<Weak, DesktopTheme*>(alive_, this));
}

DesktopTheme::~DesktopTheme() {
  // Comes first, so that pending callbacks find their weak pointers expired. A Read still waiting
  // keeps the proxy alive beyond the unref below, so the signal handler and the back pointer are
  // cleared too.
  alive_.reset();
  if (themeWatch_ != 0) g_signal_handler_disconnect(settings_, themeWatch_);
  if (portal_ != nullptr) {
    g_signal_handlers_disconnect_by_data(portal_, this);
    g_object_set_data(G_OBJECT(portal_), "tainik-theme", nullptr);
    g_object_unref(portal_);
  }
  if (script_ != nullptr) webkit_user_script_unref(script_);
}

void DesktopTheme::portalAnswered(std::optional<std::uint32_t> scheme) {
  portalScheme_ = scheme;
  decide();
}

void DesktopTheme::decide() {
  const bool dark = desktopPrefersDark(portalScheme_, themeName(settings_), preferDarkAtStart_);
  // told_ lets the first decision through even when it equals dark_. If GTK gave false and the
  // portal then says 1, the page is told true; a repeated 1 stops here.
  if (told_ && dark == dark_) return;
  dark_ = dark;
  told_ = true;
  // Loads from now on find the value before the page's scripts run; the page already there
  // hears of it.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_);
  // Without this removal, scripts with old values would pile up and run on every later load.
  if (script_ != nullptr) {
    webkit_user_content_manager_remove_script(content, script_);
    webkit_user_script_unref(script_);
  }
  const std::string source =
      std::string("window.__desktopDark = ") + (dark ? "true" : "false") + ";";
  script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script_);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "dark", g_variant_new_boolean(dark));
  static constexpr char kBody[] =
      "window.__desktopDark = dark; if (window.__desktop) window.__desktop(dark);";
  webkit_web_view_call_async_javascript_function(web_, kBody, sizeof kBody - 1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace tainik
