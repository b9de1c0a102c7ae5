#!/usr/bin/env bash
# Sets up and builds Tainik (scripts/setup.sh), then starts it. The desktop app is not built yet:
# for now this lists the programs that exist.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
if [ -x build/bin/tainik ]; then
  exec build/bin/tainik "$@"
fi
echo
echo "Tainik is built. The desktop app does not exist yet; these programs are in build/bin:"
for f in build/bin/*; do
  [ -x "$f" ] && echo "  $f"
done
echo "The vault store's tests: scripts/test.sh. Benchmarks: scripts/bench.sh."
