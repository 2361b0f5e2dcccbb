#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds into a build folder: every target, or only those named
# with --target. BRIMVAULT_BUILD_JOBS sets how many compilers run at once
# (default: one per core).
#   scripts/bootstrap.sh [--target NAME]... [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
while [ "${1:-}" = --target ]; do
  targets+=(--target "${2:?}")
  shift 2
done

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl1-mesa-dev
  libcurl4-openssl-dev zlib1g-dev libxml2-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  python3 mblaze openssl clang-format
  xvfb xdotool xdg-utils fonts-nanum
)
scripts/install-packages.sh "${packages[@]}"

build_dir=${1:-build/release}
shift || true
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" --parallel "${BRIMVAULT_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
