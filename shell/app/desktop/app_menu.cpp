/*
 * Builds the application's menu bar from one table that pairs each title with its items. Every
 * menu goes through two passes: the first registers an action and its key on the application, the
 * second builds the visible model, and the two meet only through the action's name. The callbacks
 * are copied into the actions, so nothing refers to the caller's arguments once the bar is
 * installed.
 */
#include "shell/app/desktop/app_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

namespace tainik {
namespace {

struct MenuItem {
  const char* label;  // empty for the separator that starts a new section
  const char* action;
  const char* accel;
  std::function<void()> run;
};

void addActions(GtkApplication* app, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.action == nullptr) continue;
    GSimpleAction* action = g_simple_action_new(item.action, nullptr);
    // The action keeps its own copy of the function and frees it with itself.
    auto* run = new std::function<void()>(item.run);
    // The last function passed here deletes the copy when the handler is disconnected, which
    // happens at the latest when the action is destroyed.
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
        }),
        run, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
    const std::string detailed = std::string("app.") + item.action;
    // Without a key of its own the item leaves its key to the page (Ctrl+L is the page's).
    if (item.accel == nullptr) continue;
    // GTK expects a list ended by a null pointer.
    const char* accels[] = {item.accel, nullptr};
    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
  }
}

// Returns a reference that the caller must release.
GMenuModel* submenu(const std::vector<MenuItem>& items) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  for (const MenuItem& item : items) {
    // The null action marks a separator, not the empty label. It closes the current section, and
    // GTK draws the line between sections.
    if (item.action == nullptr) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
      continue;
    }
    const std::string detailed = std::string("app.") + item.action;
    g_menu_append(section, item.label, detailed.c_str());
  }
  // The items after the last separator are still pending here and would be missing without this.
  // Three items with two separators give three sections.
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  return G_MENU_MODEL(menu);
}

}  // namespace

void installAppMenu(GtkApplication* app, const std::string& appName, MenuActions actions) {
  const MenuItem kSeparator{"", nullptr, nullptr, {}};
  const auto edit = [&actions](const char* command) {
    // Copies the function, because `actions` is gone by the time an item is chosen. The command is
    // a string literal, so keeping its pointer is enough.
    return [run = actions.edit, command] { run(command); };
  };
  const auto page = [&actions](const char* name) {
    return [run = actions.page, name] {
      if (run) run(name);
    };
  };
  // The items hold only pointers into these two strings, so they must live until the models have
  // copied the labels.
  const std::string hide = "Скрыть " + appName;
  const std::string quit = "Завершить " + appName;
  const std::vector<std::pair<std::string, std::vector<MenuItem>>> menus = {
      {appName,
       {{"Заблокировать", "lock", nullptr, page("lock")},
        kSeparator,
        {hide.c_str(), "hide", "<Primary>h", actions.hide},
        kSeparator,
        {quit.c_str(), "quit", "<Primary>q", actions.quit}}},
      {"Правка",
       {{"Отменить", "undo", "<Primary>z", edit(WEBKIT_EDITING_COMMAND_UNDO)},
        kSeparator,
        {"Вырезать", "cut", "<Primary>x", edit(WEBKIT_EDITING_COMMAND_CUT)},
        {"Копировать", "copy", "<Primary>c", edit(WEBKIT_EDITING_COMMAND_COPY)},
        {"Вставить", "paste", "<Primary>v", edit(WEBKIT_EDITING_COMMAND_PASTE)},
        {"Выбрать всё", "select-all", "<Primary>a", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL)}}},
      {"Окно",
       {{"Свернуть", "minimize", "<Primary>m", actions.minimize},
        {"Закрыть", "close", "<Primary>w", actions.close}}},
      {"Справка", {{"Клавиши", "keys", nullptr, page("keys")}}},
  };

  GMenu* bar = g_menu_new();
  for (const auto& [title, items] : menus) {
    addActions(app, items);
    GMenuModel* menu = submenu(items);
    g_menu_append_submenu(bar, title.c_str(), menu);
    g_object_unref(menu);
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace tainik
