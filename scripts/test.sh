#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), runs every test, then builds the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs them there too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DTAINIK_SANITIZE=ON -DTAINIK_BENCH=OFF -DTAINIK_WERROR=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
