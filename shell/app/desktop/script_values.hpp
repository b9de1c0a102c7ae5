#pragma once

#include "base/json.hpp"

typedef struct _JSCValue JSCValue;

namespace tainik {

// The JSON value a script value stands for, as JSON.stringify would write it (functions and
// undefined members left out, undefined and non-finite numbers as null), built in wiping storage
// without a JSON text in between: the page's messages carry the master password, and the
// script engine's JSON writer would leave copies of it, and of every other secret in a request,
// in memory that is freed without a wipe. Nothing for a value nested deeper than any request
// goes, or with a cycle. GTK main thread only.
json::value jsonOfScriptValue(JSCValue* value);

}  // namespace tainik
