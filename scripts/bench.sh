#!/usr/bin/env bash
# Builds the project and runs every benchmark in build/bin (speed is checked here, never in tests).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >/dev/null
for b in build/bin/*_bench; do
  echo "== $b"
  "$b" "$@"
done
echo "== build/bin/bridge_memory"
build/bin/bridge_memory
# Per size: import, start, unlock, save, backup.export and backup.import against their floor (key
# derivation and AES-GCM), and eight lock cycles with the growth of peak memory over them.
echo "== build/bin/vault_scale (backups and locks included)"
build/bin/vault_scale
echo "== build/bin/browser_scale"
build/bin/browser_scale
echo "== build/bin/sync_figures"
build/bin/sync_figures
echo "== build/bin/sync_scale"
build/bin/sync_scale
echo "== build/bin/hub_load (60 s)"
build/bin/hub_load 60
echo "== build/bin/app_timing (the desktop app under Xvfb)"
build/bin/app_timing
echo "== build/bin/app_timing 100000"
build/bin/app_timing 100000
echo "== bench/page_filter_bench.mjs"
node bench/page_filter_bench.mjs
echo "== bench/page_folders_bench.mjs"
node bench/page_folders_bench.mjs
