#!/usr/bin/env bash
# Lints the page's code: ESLint (web/eslint.config.js), Prettier's check (web/.prettierrc.json)
# and the import-circle check (web/tools/import_cycles.mjs). The tools come at the versions
# web/package-lock.json pins, from the npm registry, into web/node_modules; nothing of them ships
# with the page.
set -euo pipefail
cd "$(dirname "$0")/../web"

npm ci --no-audit --no-fund
# --no-install: only the pinned tools just installed, never one fetched on the side.
npx --no-install eslint .
npx --no-install prettier --check .
node tools/import_cycles.mjs
