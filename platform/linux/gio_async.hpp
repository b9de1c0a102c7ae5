#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace tainik {

// GIO's asynchronous calls take a C callback and a pointer; this lets them take a lambda. The
// lambda runs exactly once, on the main context that was current when the call was made, and is
// freed after it ran.
using AsyncReady = std::function<void(GObject* source, GAsyncResult* result)>;

inline void runAsyncReady(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<AsyncReady> ready(static_cast<AsyncReady*>(data));
  (*ready)(source, result);
}

inline gpointer asyncReady(AsyncReady ready) { return new AsyncReady(std::move(ready)); }

}  // namespace tainik
