#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the fuzz
# corpora included), after checking that every source is formatted (scripts/format.sh).
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L foundation
# BRIMVAULT_TEST_PARALLEL sets how many tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build/sanitize
scripts/bootstrap.sh "$build_dir" -DBRIMVAULT_SANITIZE=ON -DBRIMVAULT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
if ! scripts/format.sh --check; then
  echo "The files above drift from .clang-format: run scripts/format.sh (or the build target format)." >&2
  exit 1
fi

# shellcheck source=scripts/test-home.sh
source scripts/test-home.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure --parallel "${BRIMVAULT_TEST_PARALLEL:-$(nproc)}" --timeout 300 "$@"
