/*
 * Shows a tray icon with a three-item menu and passes the chosen item on as a TrayCommand. The
 * constructor only keeps the strings; start() builds the menu, creates the indicator around it and
 * then begins watching for a host. A click goes from the item's "activate" signal through its
 * Choice to `onCommand_`.
 */
#include "platform/linux/indicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>
#include <utility>

namespace tainik {
namespace {

// Made with `new` for each menu item and deleted by GLib when the signal handler is disconnected.
// It points at the tray's `onCommand_`, so the menu must not outlive the tray.
struct Choice {
  std::function<void(TrayCommand)>* onCommand;
  TrayCommand command;
};

}  // namespace

IndicatorTray::IndicatorTray(std::string id, std::string title, std::string iconName,
                             std::filesystem::path iconThemePath)
    : id_(std::move(id)),
      title_(std::move(title)),
      iconName_(std::move(iconName)),
      iconThemePath_(std::move(iconThemePath)) {}

IndicatorTray::~IndicatorTray() {
  // The indicator holds the menu; dropping it takes the icon off the bus.
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

void IndicatorTray::start(std::function<void(TrayCommand)> onCommand,
                          std::function<void(bool present)> onHost) {
  onCommand_ = std::move(onCommand);
  menu_ = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes it ours, which the destructor's unref
  // relies on.
  g_object_ref_sink(menu_);
  const std::pair<const char*, TrayCommand> items[] = {
      {"Показать", TrayCommand::kShow},
      {"Заблокировать", TrayCommand::kLock},
      {"Завершить", TrayCommand::kQuit},
  };
  for (const auto& [label, command] : items) {
    if (command == TrayCommand::kQuit) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    }
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          const auto* choice = static_cast<Choice*>(data);
          (*choice->onCommand)(choice->command);
        }),
        new Choice{&onCommand_, command},
        [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);

  indicator_ =
      app_indicator_new(id_.c_str(), iconName_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  std::error_code error;
  // The `error_code` overload returns false instead of throwing when the path can't be examined.
  if (!iconThemePath_.empty() && std::filesystem::is_directory(iconThemePath_, error)) {
    app_indicator_set_icon_theme_path(indicator_, iconThemePath_.c_str());
  }
  app_indicator_set_title(indicator_, title_.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // A new indicator is passive, which keeps it hidden, so it is made active once its icon and menu
  // are set.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  host_.watch(std::move(onHost));
}

}  // namespace tainik
