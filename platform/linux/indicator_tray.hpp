#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/linux/tray_host.hpp"
#include "platform/tray.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace tainik {

// The tray icon as a StatusNotifierItem through libayatana-appindicator, with the menu
// "Показать", "Заблокировать", "Завершить", and the tray host followed by TrayHostWatch. GTK
// main thread only; GTK must be initialised before start(). Where no host is present the
// library may fall back to an old-style (XEmbed) tray icon; the host is still reported absent,
// so the app never counts on a tray it cannot see.
class IndicatorTray final : public Tray {
 public:
  // `id` names the item on the bus; `iconName` is looked up in the icon theme, and also in
  // `iconThemePath` when that folder exists (a build tree or an unusual prefix).
  IndicatorTray(std::string id, std::string title, std::string iconName,
                std::filesystem::path iconThemePath);
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;
  ~IndicatorTray() override;

  void start(std::function<void(TrayCommand)> onCommand,
             std::function<void(bool present)> onHost) override;

 private:
  std::string id_;
  std::string title_;
  std::string iconName_;
  std::filesystem::path iconThemePath_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(TrayCommand)> onCommand_;
  TrayHostWatch host_;
};

}  // namespace tainik
