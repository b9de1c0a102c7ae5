#!/usr/bin/env bash
# Starts the desktop app with the given arguments (--inspect, --automation; docs/desktop.md),
# after installing the packages it needs (scripts/setup.sh --packages-only) and building only the
# app and its page. The tests and benchmarks are built by scripts/test.sh and scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

# A desktop app needs a graphical session: say so before spending any time on building.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tainik is a desktop app and needs a graphical session (neither DISPLAY nor"
  echo "WAYLAND_DISPLAY is set). Without one, the same engine runs as tainik-bridge, which speaks"
  echo "the page's bridge as JSON lines on stdin/stdout: see docs/bridge.md. Build it with"
  echo "  cmake -S . -B build -G Ninja && cmake --build build --target tainik-bridge"
  echo "The tests: scripts/test.sh. Benchmarks: scripts/bench.sh."
  exit 1
fi

scripts/setup.sh --packages-only
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DTAINIK_WERROR=ON ${TAINIK_CMAKE_ARGS:-}
fi
cmake --build build --target tainik tainik_web
exec build/bin/tainik "$@"
