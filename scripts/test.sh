#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the fuzz
# corpora included), after checking that every source is formatted (scripts/format.sh).
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L foundation
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build/sanitize
scripts/bootstrap.sh "$build_dir" -DBRIMVAULT_SANITIZE=ON -DBRIMVAULT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
if ! scripts/format.sh --check; then
  echo "The files above drift from .clang-format: run scripts/format.sh (or the build target format)." >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
