#pragma once

#include <cstdint>
#include <memory>
#include <optional>

typedef struct _GDBusProxy GDBusProxy;
typedef struct _GtkSettings GtkSettings;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitWebView WebKitWebView;

namespace tainik {

// Tells the page whether the desktop itself prefers a dark look, which its "Как в системе"
// theme follows. The page's own prefers-color-scheme cannot tell: WebKit answers it from the
// chrome, which the page's "theme" request has switched. Reads the settings portal (answered
// later, then followed) and GTK's theme name (followed), and
// gtk-application-prefer-dark-theme once, before the page can change it.
//
// The page finds the value in window.__desktopDark from the start of each load, and hears of
// changes through window.__desktop(dark). Made once the default display is open, before the
// view's first load; lives as long as the view. GTK main thread only.
class DesktopTheme {
 public:
  explicit DesktopTheme(WebKitWebView* web);
  DesktopTheme(const DesktopTheme&) = delete;
  DesktopTheme& operator=(const DesktopTheme&) = delete;
  ~DesktopTheme();

  bool dark() const { return dark_; }

 private:
  void decide();
  void portalAnswered(std::optional<std::uint32_t> scheme);

  WebKitWebView* web_;
  GtkSettings* settings_;
  GDBusProxy* portal_ = nullptr;
  WebKitUserScript* script_ = nullptr;
  bool preferDarkAtStart_ = false;
  std::optional<std::uint32_t> portalScheme_;
  bool dark_ = false;
  bool told_ = false;
  unsigned long themeWatch_ = 0;
  // The portal's answers hold this weakly: the proxy's signal is disconnected, and a call in
  // flight finds the flag gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tainik
