#!/usr/bin/env bash
# Formats every tracked C++ source and header with clang-format (the tree's .clang-format).
#   scripts/format.sh           rewrite the files that drift
#   scripts/format.sh --check   change nothing; list the drifting lines and fail when there are any
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [ "${1:-}" = "--check" ]; then
  mode=(--dry-run --Werror)
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format "${mode[@]}"
else
  find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -r clang-format "${mode[@]}"
fi
