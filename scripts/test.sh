#!/usr/bin/env bash
# Lints the page (scripts/lint_web.sh) and checks the C++ layout (scripts/check_format.sh) first,
# so that such a failure shows before the long builds;
# then sets up and builds (scripts/setup.sh), runs every test, then builds the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs them there too, and
# finally replays and briefly runs every fuzz target (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --packages-only
echo "== lint of the page"
scripts/lint_web.sh
echo "== layout of the C++ sources"
scripts/check_format.sh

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

# Every fuzz target over its seed corpus and regression inputs, then a short run of its own, so a
# parser that breaks is caught on the next submission (scripts/fuzz.sh; longer runs by hand).
echo "== fuzz targets"
scripts/fuzz.sh all "${TAINIK_FUZZ_SECONDS:-15}"
