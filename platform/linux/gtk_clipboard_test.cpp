#include "platform/linux/gtk_clipboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/testing/child_process.hpp"
#include "platform/linux/testing/main_context.hpp"
#include "platform/linux/testing/scoped_env.hpp"

namespace tainik {
namespace {

using namespace std::chrono_literals;
using testkit::iterateUntil;
using testkit::ScopedEnv;

// What another program would paste: xclip's output for `target`, or nothing when the clipboard
// is empty. xclip runs while our main context turns, since it is our process that answers it.
std::optional<std::string> paste(const char* target = "UTF8_STRING") {
  const gchar* argv[] = {"xclip", "-selection", "clipboard", "-o", "-t", target, nullptr};
  GSubprocess* xclip =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        nullptr);
  if (!xclip) {
    ADD_FAILURE() << "xclip is not installed";
    return std::nullopt;
  }
  // Lives on this stack frame while the callback holds a pointer to it, so paste() must not return
  // before `done` is set.
  struct Result {
    bool done = false;
    GBytes* out = nullptr;
  } result;
  g_subprocess_communicate_async(
      xclip, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
        r->done = true;
      },
      &result);
  if (!iterateUntil([&] { return result.done; })) {
    // Killing xclip makes the pending call complete; the second wait lets its callback run while
    // `result` still exists.
    g_subprocess_force_exit(xclip);
    iterateUntil([&] { return result.done; });
    ADD_FAILURE() << "xclip did not finish";
  }
  std::optional<std::string> text;
  // xclip exits with an error when the selection has no owner or the target is refused. That
  // becomes nothing, as distinct from an empty string for a paste that succeeded with no bytes.
  if (g_subprocess_get_if_exited(xclip) && g_subprocess_get_exit_status(xclip) == 0 && result.out) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(result.out, &size));
    // GBytes may give a null pointer for zero bytes and its data has no terminator, hence the
    // substitute and the explicit size.
    text.emplace(bytes ? bytes : "", size);
  }
  if (result.out) g_bytes_unref(result.out);
  g_object_unref(xclip);
  return text;
}

// An X server of the suite's own, with GTK's default display on it.
class GtkClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return;
    g_free(xvfb);
    server_ = new testkit::ChildProcess(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        testkit::ChildOptions{.input = {}, .outputFd = 3});
    // Xvfb picks a free display number and writes it once it accepts clients.
    const auto number = server_->readLine(10s);
    if (!number) return;
    display_ = new ScopedEnv("DISPLAY", ":" + *number);
    noBridge_ = new ScopedEnv("NO_AT_BRIDGE", "1");  // no accessibility bus to look for
    backend_ = new ScopedEnv("GDK_BACKEND", "x11");
    // No OpenGL: opening the display would load Mesa's software driver, which on some CPUs
    // keeps a block from its start-up that it never frees and is unloaded when the display
    // closes, so the sanitizer build reports a leak it cannot even name. A clipboard draws
    // nothing.
    noGl_ = new ScopedEnv("GDK_GL", "disable");
    ready_ = gtk_init_check(nullptr, nullptr);
  }

  static void TearDownTestSuite() {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
    delete noGl_;
    delete backend_;
    delete noBridge_;
    delete display_;
    delete server_;
    noGl_ = backend_ = noBridge_ = display_ = nullptr;
    server_ = nullptr;
    ready_ = false;
  }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(ready_) << "no X display for GTK";
  }

  static inline testkit::ChildProcess* server_ = nullptr;
  static inline ScopedEnv* display_ = nullptr;
  static inline ScopedEnv* noBridge_ = nullptr;
  static inline ScopedEnv* backend_ = nullptr;
  static inline ScopedEnv* noGl_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(GtkClipboardTest, OffersTheTextUnderEveryTextTargetAndTheConcealmentHint) {
  GtkClipboard clipboard;
  clipboard.write("пароль 123");
  const struct {
    const char* target;
    bool exact;  // the legacy targets are Latin-1 or ASCII, so the Cyrillic cannot survive
  } cases[] = {{"UTF8_STRING", true},
               {"text/plain;charset=utf-8", true},
               {"TEXT", false},
               {"STRING", false},
               {"text/plain", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto text = paste(c.target);
    ASSERT_TRUE(text);
    if (c.exact) {
      EXPECT_EQ(*text, "пароль 123");
    } else {
      // The digits are ASCII and survive each of these encodings, whatever becomes of the Cyrillic
      // letters.
      EXPECT_NE(text->find("123"), std::string::npos) << *text;
    }
  }
  // TARGETS is the standard X request for the list of formats on offer; GTK answers it from the
  // table given to it.
  const auto targets = paste("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("x-kde-passwordManagerHint"), std::string::npos) << *targets;
  // An exact match also shows that the hint is sent without its terminating zero byte.
  EXPECT_EQ(paste("x-kde-passwordManagerHint"), "secret");
}

TEST_F(GtkClipboardTest, ClearsOnlyItsOwnLatestCopy) {
  GtkClipboard clipboard;
  const auto first = clipboard.write("first");
  const auto second = clipboard.write("second");
  // The tokens are 1 and 2 and current_ is 2, so clearing with 1 returns at once.
  clipboard.clearIfOwned(first);
  EXPECT_EQ(paste(), "second") << "an older token clears nothing";
  clipboard.clearIfOwned(second);
  EXPECT_EQ(paste(), std::nullopt);
  clipboard.clearIfOwned(second);  // twice is harmless
  // current_ is 0 by now, so 0 would match it; clearIfOwned() rejects a zero token before
  // comparing.
  clipboard.clearIfOwned(0);
  EXPECT_EQ(paste(), std::nullopt);
}

TEST_F(GtkClipboardTest, LeavesAnotherOwnersCopyAlone) {
  {
    SCOPED_TRACE("another program");
    GtkClipboard clipboard;
    const auto token = clipboard.write("ours");
    // With -quiet xclip stays in the foreground, so this child itself owns the selection for as
    // long as it runs.
    testkit::ChildProcess other({"xclip", "-selection", "clipboard", "-i", "-quiet"},
                                testkit::ChildOptions{.input = "theirs", .outputFd = -1});
    ASSERT_TRUE(other.started());
    // started() does not mean that xclip owns the selection yet, so paste until its text appears.
    ASSERT_TRUE(iterateUntil([] { return paste() == "theirs"; }));
    clipboard.clearIfOwned(token);
    EXPECT_EQ(paste(), "theirs");
  }
  {
    SCOPED_TRACE("another clipboard object of ours");
    GtkClipboard clipboard;
    GtkClipboard another;
    const auto token = clipboard.write("ours");
    // Both tokens are 1, as each object counts for itself. Taking the clipboard makes GTK call the
    // first object's clear callback, which zeroes its current_, so its token no longer matches.
    const auto theirs = another.write("theirs");
    clipboard.clearIfOwned(token);
    EXPECT_EQ(paste(), "theirs");
    another.clearIfOwned(theirs);
    EXPECT_EQ(paste(), std::nullopt);
  }
}

TEST_F(GtkClipboardTest, DroppingTheObjectTakesItsCopyAlong) {
  {
    GtkClipboard clipboard;
    clipboard.write("short-lived");
    EXPECT_EQ(paste(), "short-lived");
  }
  // The destructor cleared the selection while it was still ours, so xclip finds no owner to ask.
  EXPECT_EQ(paste(), std::nullopt);
}

}  // namespace
}  // namespace tainik
