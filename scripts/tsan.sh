#!/usr/bin/env bash
# Builds the code that runs on several threads with ThreadSanitizer, in a build folder of its
# own, and runs its tests: the bridge (its tests 10 times over: races show up only now and
# then), the store's lock, journal and transfer, and the download run. Fails on any report.
# Only those tests' targets are built, so only they are listed for ctest.
#   scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build/tsan
targets=(
  bridge_loopback_server_test bridge_http_protocol_test bridge_mixed_clients_test bridge_log_test
  store_storelock_test store_storerecovery_test elevated_storefoldermethods_test
  maindialog_downloadrun_test
)
target_args=()
for target in "${targets[@]}"; do target_args+=(--target "$target"); done
scripts/bootstrap.sh "${target_args[@]}" "$build_dir" -DBRIMVAULT_TSAN=ON -DBRIMVAULT_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug

# shellcheck source=scripts/test-home.sh
source scripts/test-home.sh
# Any report ends its test with a failure.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"

ctest_run() {
  ctest --test-dir "$build_dir" --output-on-failure --parallel "${BRIMVAULT_TEST_PARALLEL:-$(nproc)}" \
    --timeout 600 --no-tests=error "$@"
}
ctest_run -L bridge --repeat until-fail:10
ctest_run -L store
ctest_run -L elevated
ctest_run -L maindialog -R '^DownloadRunTest\.' # the only one of its tests built here
