#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs them side by side, each for
# the given number of seconds (60 by default):
#
#     fuzz/run.sh [SECONDS] [TARGET...]        # targets: fuzz_answerpage fuzz_plainpage fuzz_queuefile
#
# Each target starts from its seeds (fuzz/seeds/<name>/, only read) and from what earlier
# runs found (build-fuzz/corpus/<name>/, where new inputs go). A finding (a crash, a
# sanitizer report, a broken invariant, an input that hangs) fails the run and names the
# file that reproduces it. QBEX_FUZZ_FLAGS adds libFuzzer options, e.g. "-max_len=65536".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_answerpage fuzz_plainpage fuzz_queuefile)

"$root/scripts/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # A debug build, so that Qt's own checks of indexes and sizes are compiled in; -O1 keeps
  # the executions per second up.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQBEX_FUZZ=ON \
    -DQBEX_BUILD_TESTS=OFF -DQBEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Leaks are findings too; an input that takes 20 s, or 2 GB, is one as well.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1"
# Inputs stay below 4 KiB unless the options say otherwise: larger ones found by a long
# run would otherwise raise the limit for every later run of the corpus.
size_limit="-max_len=4096"
[[ "${QBEX_FUZZ_FLAGS:-}" == *-max_len=* ]] && size_limit=""
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  # shellcheck disable=SC2086 # a list of options, or none
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target/" $size_limit ${QBEX_FUZZ_FLAGS:-} \
    "$build/corpus/$target" "$root/fuzz/seeds/${target#fuzz_}" >"$build/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  log="$build/$target.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log")
    echo "$target: ${runs:-finished}, no finding (log: $log)"
  else
    failed=1
    echo "$target: FINDING (log: $log)" >&2
    grep -E '^(==[0-9]+== ?ERROR|Broken:|SUMMARY:|.*runtime error:|ALARM:)' "$log" | head -n 5 >&2 || true
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    if [ -n "$reproducer" ]; then
      echo "  reproducer: $reproducer" >&2
      echo "  run it again: $build/fuzz/$target $reproducer" >&2
    fi
  fi
done
exit $failed
