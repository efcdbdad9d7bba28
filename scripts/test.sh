#!/usr/bin/env bash
# Builds everything and runs every test with CTest on the offscreen platform.
# QBEX_SANITIZE=1 builds into build-asan/ with AddressSanitizer and UBSan instead.
# Then, where clang and its libFuzzer are installed, the fuzz targets run for a minute
# each, side by side (fuzz/run.sh, built into build-fuzz/); arguments for ctest (a chosen
# set of tests) leave them out, and so does QBEX_FUZZ_SECONDS=0.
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

fuzz_seconds="${QBEX_FUZZ_SECONDS:-60}"
if [ $# -eq 0 ] && [ "$fuzz_seconds" != 0 ]; then
  runtime="$(clang++ -print-runtime-dir 2>/dev/null || true)"
  if [ -f "$runtime/libclang_rt.fuzzer-$(uname -m).a" ]; then
    "$root/fuzz/run.sh" "$fuzz_seconds"
  else
    echo "Fuzz targets left out: clang++ with libFuzzer (Debian: clang, libclang-rt-14-dev) not found."
  fi
fi
