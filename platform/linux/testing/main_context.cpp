#include "platform/linux/testing/main_context.hpp"

#include <glib.h>

namespace tainik::testkit {

bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  bool expired = false;
  // The deadline is itself a source, so a blocking iteration always wakes up in time.
  GSource* deadline = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      deadline,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(deadline, nullptr);
  bool ok = false;
  while (!(ok = done()) && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  return ok;
}

void iteratePending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tainik::testkit
