#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secret_string.hpp"
#include "platform/clipboard.hpp"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GObject GObject;
typedef struct _GtkClipboard GtkClipboard;

namespace tainik {

// The desktop clipboard (the CLIPBOARD selection) through GTK. A copy offers the usual text
// targets (UTF8_STRING, text/plain;charset=utf-8, TEXT, STRING, text/plain) plus
// x-kde-passwordManagerHint = "secret", which clipboard managers take as "do not record".
//
// The text lives in this object, not in the X server, and only while it is ours on the
// clipboard: it is wiped when replaced, cleared, or taken over by another program. A write may
// not take effect where the desktop forbids it (an unfocused app on Wayland); its token then
// owns nothing and clears nothing.
//
// Loop thread only (GTK's thread), after GTK is initialised. The display must outlive the
// object. Dropping the object empties the clipboard if it still holds our text, as quitting
// would.
class GtkClipboard final : public Clipboard {
 public:
  // The clipboard of `display`, or of the default display when null.
  explicit GtkClipboard(GdkDisplay* display = nullptr);
  GtkClipboard(const GtkClipboard&) = delete;
  GtkClipboard& operator=(const GtkClipboard&) = delete;
  ~GtkClipboard() override;

  std::uint64_t write(std::string_view text) override;
  void clearIfOwned(std::uint64_t token) override;

 private:
  // Whether the clipboard still holds the content that `current_` stands for.
  bool stillOurs() const;
  void forget();

  ::GtkClipboard* board_;
  GObject* owner_;  // our identity towards GTK; its data points back at us
  std::uint64_t next_ = 1;
  std::uint64_t current_ = 0;  // token of what we have on the clipboard, 0 when nothing
  SecretString text_;          // what was copied: often a password
};

}  // namespace tainik
