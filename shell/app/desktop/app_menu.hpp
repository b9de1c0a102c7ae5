#pragma once

#include <functional>
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace tainik {

// What the menu items do; set by the app, called on the GTK main thread.
struct MenuActions {
  std::function<void()> hide;
  std::function<void()> quit;
  // One of WebKit's editing commands ("Undo", "Cut", "Copy", "Paste", "SelectAll"), for the
  // field that has the focus in the page.
  std::function<void(const char* command)> edit;
  std::function<void()> minimize;
  std::function<void()> close;
  // A choice the page carries out itself: "lock" (it asks first about unsaved changes, as its
  // Ctrl+L does) or "keys" (its list of keys).
  std::function<void(const char* name)> page;
};

// The menu bar: "<app>" (Заблокировать, Скрыть, Завершить), "Правка" (Отменить, Вырезать,
// Копировать, Вставить, Выбрать всё), "Окно" (Свернуть, Закрыть), "Справка" (Клавиши), with
// Control in place of the Mac's
// Command key. There is deliberately no redo. Installs the actions on `app` and the bar as its
// menu bar; the actions live as long as `app`. Call in the app's startup, GTK main thread.
void installAppMenu(GtkApplication* app, const std::string& appName, MenuActions actions);

}  // namespace tainik
