#include "shell/app/desktop/desktop_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/file.hpp"
#include "engine/engine.hpp"
#include "platform/file_settings.hpp"
#include "platform/linux/app_paths.hpp"
#include "platform/linux/environment.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "shell/app/desktop/app_menu.hpp"
#include "shell/app/desktop/desktop_theme.hpp"
#include "shell/app/desktop/frame_memory.hpp"
#include "shell/app/desktop/page_messages.hpp"
#include "shell/app/desktop/page_view.hpp"
#include "shell/app/window_frame.hpp"
#include "shell/bridge.hpp"
#include "shell/window_keeper.hpp"

namespace tainik {
namespace {

constexpr const char* kApplicationId = "org.tainik.Tainik";

// Hands a menu choice to the page, which knows whether it applies (a lock of an open vault) and
// what to ask first; a page that has not defined the hook yet ignores it.
void askPage(WebKitWebView* web, const char* name) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(name));
  static constexpr char kBody[] = "if (window.__menu) window.__menu(name);";
  webkit_web_view_call_async_javascript_function(web, kBody, sizeof kBody - 1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}
// The name the user sees in the title, the menus and the dialogs, as the page calls itself. The
// program's file name and folders keep the plain "tainik".
constexpr const char* kDisplayName = "Тайник";
constexpr int kWidth = 1060;
constexpr int kHeight = 740;
constexpr int kMinWidth = 420;
constexpr int kMinHeight = 620;

template <void (DesktopApp::*Member)()>
void call(GApplication*, gpointer self) {
  (static_cast<DesktopApp*>(self)->*Member)();
}

}  // namespace

DesktopApp::DesktopApp(LaunchOptions options)
    : options_(options),
      app_(gtk_application_new(kApplicationId, options.automation ? G_APPLICATION_NON_UNIQUE
                                                                  : G_APPLICATION_DEFAULT_FLAGS)) {
  g_signal_connect(app_, "startup", G_CALLBACK(call<&DesktopApp::startup>), this);
  g_signal_connect(app_, "activate", G_CALLBACK(call<&DesktopApp::activate>), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(call<&DesktopApp::shutdown>), this);
}

DesktopApp::~DesktopApp() {
  // The tray's callbacks point into the keeper, the keeper's into the engine; the engine's
  // callbacks point into the web view and the bridge. So they go in this order.
  tray_.reset();
  keeper_.reset();
  bridge_.reset();
  engine_.reset();
  g_object_unref(app_);
}

int DesktopApp::run() {
  // Our options were read already; GApplication would refuse the ones it does not know.
  char* argv[] = {const_cast<char*>("tainik"), nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv);
  return failed_ ? 1 : status;
}

void DesktopApp::startup() {
  g_set_application_name(kDisplayName);
  EngineSetup setup;
  setup.environment = processEnvironment();
  setup.paths = detectAppPaths();
  setup.computerName = computerName();
  const std::filesystem::path folder = setup.dataFolder();
  FolderLock::Refusal refusal{};
  lock_ = FolderLock::acquire(folder, &refusal);
  if (!lock_) {
    // Normally a second launch is handed to the running app before it gets here; this is a
    // copy that runs apart from it (another bus, or --automation) over the same vault.
    const bool inUse = refusal == FolderLock::Refusal::kInUse;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                               inUse ? "Хранилище уже открыто другой копией Тайника"
                                     : "Не удалось открыть папку хранилища");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        inUse ? "Папка %s занята. Закройте другую копию и попробуйте снова."
              : "Папку %s нельзя создать или открыть.",
        folder.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Закрыть", GTK_RESPONSE_CLOSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    failed_ = true;
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  // Starting the page's web process takes longer than everything below, so it starts first and
  // runs beside it. The page cannot reach the app before this function returns: its files are
  // served from this thread's loop, which is busy until then.
  web_ = createPageView(options_, setup.paths.resources / "web");
  theme_ = std::make_unique<DesktopTheme>(web_);
  webkit_web_view_load_uri(web_, kPageAddress);

  // A write cut short by a crash leaves its temporary file behind; this process owns the folder.
  // On a read-only folder there is nothing to clean, and the vault is only read.
  if (!lock_->readOnly()) removeStaleTemporaries(folder / "vault.json");

  clipboard_ = std::make_unique<GtkClipboard>();
  secrets_ = std::make_unique<SecretServiceStore>(loop_);
  const std::filesystem::path configHome = setup.paths.configHome;
  engine_ = std::make_unique<Engine>(
      EngineServices{loop_, *secrets_, *clipboard_, qr_, signals_,
                     [configHome](const std::string& suite) {
                       return std::make_unique<FileSettings>(configHome / suite / "settings.json");
                     },
                     &browsers_},
      setup);

  Bridge::Host host;
  host.chooseImage = [this](const json::object&, auto chosen) { chooseImage(std::move(chosen)); };
  host.theme = [this](bool dark) { setDark(dark); };
  host.openFile = [this](const std::string& name, const std::string&, SecretBytes content) {
    opener_.open(name, content);
  };
  host.openSite = [](const std::string& url, std::function<void(bool)> opened) {
    // GIO hands the address to the default browser without a shell in between.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          (*done)(g_app_info_launch_default_for_uri_finish(result, nullptr) != FALSE);
        },
        new std::function<void(bool)>(std::move(opened)));
  };
  bridge_ = std::make_unique<Bridge>(*engine_, loop_, host);
  installPageMessages(webkit_web_view_get_user_content_manager(web_), *bridge_);
  buildWindow(kDisplayName);
  rememberFrame(window_, WindowFrameFile(configHome / setup.paths.appName / "window.json"), "main",
                kWidth, kHeight, kMinWidth, kMinHeight);

  tray_ = std::make_unique<IndicatorTray>(setup.paths.appName, kDisplayName, "tainik",
                                          setup.paths.resources.parent_path() / "icons");
  keeper_ = std::make_unique<WindowKeeper>(
      *engine_, *tray_,
      WindowControl{
          .show = [this] { gtk_window_present(window_); },
          .hide = [this] { gtk_widget_hide(GTK_WIDGET(window_)); },
          .quit = [this] { g_application_quit(G_APPLICATION(app_)); },
      });

  installAppMenu(app_, kDisplayName,
                 MenuActions{
                     .hide = [this] { keeper_->hide(); },
                     .quit = [this] { g_application_quit(G_APPLICATION(app_)); },
                     .edit =
                         [this](const char* command) {
                           webkit_web_view_execute_editing_command(web_, command);
                         },
                     .minimize = [this] { gtk_window_iconify(window_); },
                     .close = [this] { keeper_->close(); },
                     .page = [this](const char* name) { askPage(web_, name); },
                 });

  // A browser's question waits in the window: it comes forward, from the tray too.
  engine_->present = [this] { keeper_->show(); };
  sendStateEvents(*engine_, web_);
  // Opened attachments' copies go when the vault locks, not only when their time is up.
  engine_->changed = [this, send = std::move(engine_->changed)] {
    if (engine_->vault.locked()) opener_.removeAll();
    send();
  };
  engine_->start();
  keeper_->start();
}

void DesktopApp::buildWindow(const std::string& title) {
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_icon_name(window_, "tainik");

  // The header bar is the drag strip: no title, just the window buttons; dragging it moves the
  // window and a double-click maximises or restores it.
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(window_, bar);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
  gtk_widget_show(GTK_WIDGET(web_));

  // The window is never destroyed by closing: hidden, the page and its state stay, and launching
  // the app again or the tray icon shows them.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<DesktopApp*>(self)->keeper_->close();
                     return TRUE;
                   }),
                   this);
}

void DesktopApp::activate() {
  if (keeper_) {
    keeper_->show();
  } else if (window_ != nullptr) {
    gtk_window_present(window_);
  }
}

void DesktopApp::shutdown() {
  if (engine_) {
    engine_->changing = [] {};
    engine_->changed = [] {};
  }
  // The icon leaves the tray while GTK, which drew its menu, is still there.
  tray_.reset();
  keeper_.reset();
  theme_.reset();
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  window_ = nullptr;
  web_ = nullptr;
}

void DesktopApp::chooseImage(std::function<void(std::optional<std::filesystem::path>)> chosen) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Картинка с QR-кодом", window_, GTK_FILE_CHOOSER_ACTION_OPEN, "Открыть", "Отмена");
  GtkFileFilter* images = gtk_file_filter_new();
  gtk_file_filter_set_name(images, "Картинки");
  gtk_file_filter_add_mime_type(images, "image/*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), images);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        std::optional<std::filesystem::path> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = std::filesystem::path(name);
            g_free(name);
          }
        }
        (*static_cast<Chosen*>(data))(std::move(path));
        g_object_unref(d);
      }),
      new Chosen(std::move(chosen)),
      [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DesktopApp::setDark(bool dark) {
  if (window_ == nullptr) return;
  g_object_set(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-application-prefer-dark-theme",
               dark ? TRUE : FALSE, nullptr);
}

}  // namespace tainik
