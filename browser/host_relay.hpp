#pragma once

#include <filesystem>

namespace tainik {

// tainik-browser-host's work: the browser's frames from `in` go to the app listening at
// `socket`, and the app's frames go to `out`, unchanged. The host keeps no state and holds no
// key: every frame is sealed between the extension and the app, which alone speaks the protocol.
// While no app listens, each request is answered at once as a locked vault answers (error 1),
// and the app is looked for again at the next one. Returns the exit status: 0 once the browser
// closes `in` or the app goes away (the extension then starts a fresh host, which begins a fresh
// key exchange), 1 when the browser sends what is not a frame.
int relayFrames(int in, int out, const std::filesystem::path& socket);

}  // namespace tainik
