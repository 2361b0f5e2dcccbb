#!/usr/bin/env bash
# Builds every fuzz target in fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (into build/fuzz) and fuzzes each one in turn.
#   scripts/fuzz.sh [seconds per target]          (default 60)
# New inputs go to build/fuzz/corpus/<target>/, crashing ones to build/fuzz/crashes/<target>/.
# Copy a crashing input into fuzz/corpus/<target>/ with the fix, so CTest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=build/fuzz

scripts/install-packages.sh clang libclang-rt-14-dev
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBRIMVAULT_FUZZ=ON -DBRIMVAULT_SANITIZE=ON -DBRIMVAULT_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target fuzz_all

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  corpus="$build_dir/corpus/$name"
  crashes="$build_dir/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  echo "== $name: ${seconds}s"
  # The first folder receives new inputs; the seeds are only read. stdout is closed: some
  # parsers report what they reject there.
  if ! "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$seeds"; then
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "Crashing inputs found for: ${failed[*]} (see $build_dir/crashes/)"
  exit 1
fi
echo "No crash in ${seconds}s per target."
