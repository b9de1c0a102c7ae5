#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in build-fuzz/ and runs them:
#   scripts/fuzz.sh [target|all] [seconds]
# Each target first replays its checked-in seed corpus (fuzz/corpus/<target>/) and regression
# inputs (fuzz/regressions/<target>/), then fuzzes for `seconds` (20 by default; 0 only replays).
# New inputs are kept in build-fuzz/corpus/<target>/, never in the tree; a crash is saved in
# build-fuzz/findings/<target>/ and ends the script with an error.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-20}

scripts/setup.sh --packages-only

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null

targets=()
if [ "$target" = all ]; then
  for f in fuzz/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    targets+=("$name")
  done
else
  targets=("$target")
fi
cmake --build build-fuzz --target "${targets[@]/%/_fuzz}"

# The harnesses write their vaults, settings and hub databases to a temp folder for every input:
# in memory when the machine offers it, since each write is made durable with fsync.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

status=0
for name in "${targets[@]}"; do
  program=build-fuzz/bin/${name}_fuzz
  work=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$work" "$findings"
  inputs=()
  for d in fuzz/corpus/$name fuzz/regressions/$name; do
    [ -d "$d" ] && inputs+=("$d")
  done
  log=build-fuzz/$name.log
  echo "== $name (${seconds} s)"
  runs=()
  [ "$seconds" -eq 0 ] && runs=(-runs=0)
  if "$program" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$findings/" "${runs[@]}" "$work" "${inputs[@]}" >"$log" 2>&1; then
    # The last status line: executions, edges covered, features, corpus entries.
    grep -E '^#[0-9]+' "$log" | tail -n 1 | sed 's/^/   /'
    grep -E 'stat::number_of_executed_units' "$log" | sed 's/^/   /'
  else
    status=1
    echo "   FAILED: see $log; the input is in $findings/"
    tail -n 30 "$log"
  fi
done
exit $status
