#!/usr/bin/env bash
# Builds everything and runs every test with CTest on the offscreen platform.
# QBEX_SANITIZE=1 builds into build-asan/ with AddressSanitizer and UBSan instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${QBEX_SANITIZE:-0}" = 1 ]; then
  build="$root/build-asan"
  "$root/scripts/build.sh" "$build" -DQBEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=0
else
  build="$root/build"
  "$root/scripts/build.sh" "$build"
fi
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
