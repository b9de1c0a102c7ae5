#!/usr/bin/env bash
# Sets up and builds Tainik (scripts/setup.sh), then starts the desktop app with the given
# arguments (--inspect, --automation; docs/desktop.md).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "Tainik is built, but it is a desktop app and needs a graphical session (neither DISPLAY"
  echo "nor WAYLAND_DISPLAY is set). Without one, the same engine runs as build/bin/tainik-bridge,"
  echo "which speaks the page's bridge as JSON lines on stdin/stdout: see docs/bridge.md."
  echo "The tests: scripts/test.sh. Benchmarks: scripts/bench.sh."
  exit 1
fi
exec build/bin/tainik "$@"
