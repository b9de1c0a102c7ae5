#!/usr/bin/env bash
# Checks that the C++ sources are laid out as the checked-in .clang-format says. With a git
# revision, only the files changed since it (a quick look before a commit:
# `scripts/check_format.sh main`); without, every tracked file, which is what CI runs: the tree is
# kept formatted, so the files changed are all that can fail. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($#)); then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.hpp')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
fi

# One clang-format per file, a few files per call, on every core: the whole tree takes a minute.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 8 -P "$(nproc)" \
  sh -c 'for f; do clang-format --style=file "$f" | cmp -s "$f" - || echo "$f"; done' sh)
for file in "${unformatted[@]}"; do
  echo "not formatted: $file (clang-format -i $file)"
done
if ((${#unformatted[@]})); then
  echo "${#unformatted[@]} of ${#files[@]} C++ files differ from .clang-format"
  exit 1
fi
echo "format: ${#files[@]} C++ files as .clang-format lays them out"
