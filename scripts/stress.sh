#!/usr/bin/env bash
# Runs the whole suite (scripts/test.sh) three times in a row with three tests
# per core at once, while one CPU hog per core runs beside it: a suite that
# passes here holds on a busy shared machine. The hogs end with the script,
# whichever way it ends. The client binds a fixed port, so run it under the
# machine-wide suite lock:
#   flock /tmp/brimvault-suite.lock scripts/stress.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3

# Build and format check first, on a quiet machine (-N only lists the tests).
scripts/test.sh -N >/dev/null

hogs=()
end_hogs() {
  ((${#hogs[@]})) || return 0
  kill "${hogs[@]}" 2>/dev/null || true
  wait "${hogs[@]}" 2>/dev/null || true
}
trap end_hogs EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# A hog also ends by itself once the script is gone (even killed with SIGKILL).
for ((i = 0; i < $(nproc); i++)); do
  (while kill -0 $$ 2>/dev/null; do :; done) &
  hogs+=($!)
done

export BRIMVAULT_TEST_PARALLEL=$((3 * $(nproc)))
for ((round = 1; round <= rounds; round++)); do
  echo "== Stress round $round of $rounds: $BRIMVAULT_TEST_PARALLEL tests at once beside ${#hogs[@]} CPU hogs"
  if ! scripts/test.sh "$@"; then
    echo "stress: round $round failed" >&2
    exit 1
  fi
done
echo "== The suite passed $rounds times under load"
