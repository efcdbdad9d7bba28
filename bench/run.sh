#!/usr/bin/env bash
# Benchmarks of the real qbex program against curl on the reference server.
#
#   bench/run.sh [--server php|apache|nginx] [--only big,medium,small,queue,latency,parallel] [--repeat N] [--quick] [--keep]
#
# Builds qbex and the queue benchmark (Release, build-bench/), brings up the reference
# server on 127.0.0.1 (php: PHP's built-in server; apache: Apache with mod_php; nginx:
# nginx with PHP-FPM; both as server/README.md deploys them, on private instances),
# prepares its own data and settings in a temporary folder, runs every scenario N times
# (3 by default), checks every upload on the server byte for byte, counts the connections
# of every run, and prints one table of medians. --only takes a comma-separated list;
# --quick uses small sizes for a smoke run; --keep leaves the work folder. "latency" runs
# through tests/common/netproxy.py at 20 ms and 100 ms round trip, capped at 100 Mbit/s.
# "parallel" uploads many small files with N files at once (qbex --parallel N) against
# curl running N transfers at once (curl --parallel) over the same requests in the same
# order (file after file, its announcement, then its block), on loopback and through the proxy:
#   QBEX_BENCH_RTTS="0 20 100"                  round trips in ms (0: loopback, no proxy)
#   QBEX_BENCH_PARALLEL="1 2 4"                 the values of N
#   QBEX_BENCH_PARALLEL_FILES="300x10240 1000x1024"  COUNTxBYTES: the sets of files
# On loopback it runs three times as often as --repeat says, and also one file of 1 KiB
# each way, so that the table can show the runs less what any run costs (qbex's start-up
# and close, curl's).
# It is the longest scenario (about 20 minutes a repeat); --repeat 1 and fewer round
# trips or files keep it short. QBEX_BENCH_RTTS also sets the "latency" scenario's trips.
# Needs: cmake, ninja, a C++ compiler and Qt 6 (as the project's build), php-cli, curl,
# python3 and /usr/bin/time (Debian package "time"); for apache and nginx the packages
# of scripts/deps.sh (apache2, libapache2-mod-php, nginx, php-fpm).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${QBEX_BENCH_BUILD:-$root/build-bench}"

repeat=3
quick=0
keep=0
only=""
server_kind=php
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1 ;;
    --repeat) repeat="$2"; shift ;;
    --only) only="$2"; shift ;;
    --server) server_kind="$2"; shift ;;
    --keep) keep=1 ;;
    *) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
  shift
done

for scenario in ${only//,/ }; do
  case "$scenario" in
    big | medium | small | queue | latency | parallel) ;;
    *) echo "bench: --only takes big, medium, small, queue, latency or parallel (comma-separated)" >&2; exit 2 ;;
  esac
done
case "$server_kind" in
  php | apache | nginx) ;;
  *) echo "bench: --server takes php, apache or nginx" >&2; exit 2 ;;
esac
wanted() { [[ -z $only || ,$only, == *,$1,* ]]; }

if [[ $quick == 1 ]]; then
  big_bytes=$((64 * 1024 * 1024)); big_label="64 MiB"
  medium_bytes=5000000; medium_label="5 MB"
  small_many=1000; small_few=100
  queue_entries=10000
  latency_big_bytes=10000000; latency_small=30
  parallel_files="${QBEX_BENCH_PARALLEL_FILES:-30x10240 100x1024}"
else
  big_bytes=$((1024 * 1024 * 1024)); big_label="1 GiB"
  medium_bytes=50000000; medium_label="50 MB"
  small_many=10000; small_few=1000
  queue_entries=100000
  latency_big_bytes=100000000; latency_small=300
  parallel_files="${QBEX_BENCH_PARALLEL_FILES:-300x10240 1000x1024}"
fi
latency_small_size=10240
latency_rate=12500000 # 100 Mbit/s
latency_rtts="${QBEX_BENCH_RTTS:-20 100}"
parallel_rtts="${QBEX_BENCH_RTTS:-0 20 100}"
parallel_ns="${QBEX_BENCH_PARALLEL:-1 2 4}"
for set in $parallel_files; do
  [[ $set =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] ||
    { echo "bench: QBEX_BENCH_PARALLEL_FILES takes COUNTxBYTES, e.g. 300x10240, not $set" >&2; exit 2; }
done
for n in $parallel_ns; do
  [[ $n =~ ^[1-8]$ ]] || { echo "bench: QBEX_BENCH_PARALLEL takes values of N from 1 to 8, not $n" >&2; exit 2; }
done
for rtt in $parallel_rtts $latency_rtts; do
  [[ $rtt =~ ^[0-9]+$ ]] || { echo "bench: QBEX_BENCH_RTTS takes round trips in whole ms, not $rtt" >&2; exit 2; }
done
small_size=1024

for tool in php curl python3 cmake /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

# ---- Build ----
echo "bench: building qbex and qbex_queue_bench (Release) in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBEX_BUILD_TESTS=OFF -DQBEX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target qbex qbex_queue_bench qbex_slow_sync >/dev/null
qbex="$build/qbex"
queue_bench="$build/bench/qbex_queue_bench"
slow_sync="$build/bench/qbex_slow_sync.so"

# ---- Work folder and server ----
work="$(mktemp -d "${TMPDIR:-/tmp}/qbex-bench.XXXXXX")"
server_pid=""
server_stop=""
server_user=""
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [[ -n $server_stop ]]; then bash -c "$server_stop" >/dev/null 2>&1 || true; fi
  if [[ $keep == 1 ]]; then echo "bench: work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Source, block copies, the server's copy, and the web server's and PHP's temporary
# copies of the single large request (KiB).
needed=$((big_bytes * 4 / 1024 + 1048576))
available=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( available < needed )); then
  echo "bench: $work has $((available / 1024)) MiB free, needs $((needed / 1024)) MiB" >&2
  exit 1
fi

# The server's verification and write-through (server/README.md), on unless switched off
# here, so that the cost of each can be measured: QBEX_BENCH_VERIFY=off, QBEX_BENCH_WRITE_THROUGH=off.
bench_verify="${QBEX_BENCH_VERIFY:-on}"
bench_write_through="${QBEX_BENCH_WRITE_THROUGH:-on}"
echo "bench: server verification $bench_verify, write-through $bench_write_through" >&2
results="$work/results.tsv"
: >"$results"
storage="$work/server/storage"
request_log="$work/server/requests.log"
mkdir -p "$work/server" "$work/data" "$work/queues" "$work/tmp"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
url="$base/intranet/documents/zem_handle.php"
: >"$request_log"
echo "bench: starting the reference server ($server_kind) on $base" >&2
if [[ $server_kind == php ]]; then
  QBEX_BENCH_REQUEST_LOG="$request_log" PHP="$here/lib/php-bench.sh" \
    QBEX_VERIFY="$bench_verify" QBEX_WRITE_THROUGH="$bench_write_through" "$root/server/run-dev.sh" "$port" "$storage" >"$work/server/server.log" 2>&1 &
  server_pid=$!
else
  # shellcheck source=lib/web-server.sh
  source "$here/lib/web-server.sh"
  web_server_start "$server_kind"
  [[ -n $server_user ]] && chown "$server_user" "$request_log"
fi
for _ in $(seq 100); do
  curl -s -o /dev/null -H 'Expect:' -F command=GET_INFO "$url" && break
  sleep 0.1
done
curl -s -f -o /dev/null -H 'Expect:' -F command=GET_INFO "$url" || { echo "bench: the server did not start" >&2; exit 1; }
# The most requests the server takes over one connection, as configured.
case "$server_kind" in
  php) keepalive=1 ;; # PHP's built-in server answers every request with "Connection: close"
  apache) keepalive="$(awk 'tolower($1) == "maxkeepaliverequests" { n = $2 } END { print n ? n : 100 }' \
    "$work/server/sys/etc/apache2/apache2.conf")" ;;
  nginx) keepalive="$(cat "$work/server/sys/etc/nginx/nginx.conf" "$work/server/sys/etc/nginx/sites-enabled/"* |
    awk '$1 == "keepalive_requests" { n = $2 + 0 } END { print n ? n : 1000 }')" ;;
esac
server_version="$(curl -s -o /dev/null -D - -H 'Expect:' -F command=GET_INFO "$url" | sed -n 's/^[Ss]erver: *//p' | tr -d '\r')"
# How many requests the server serves at once, for the transfers of the "parallel" scenario:
# run-dev.sh runs PHP's main process, which runs the workers.
children() { grep -l "^PPid:[[:space:]]*$1\$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3 || true; }
case "$server_kind" in
  php) server_version="PHP $(php -r 'echo PHP_VERSION;') built-in server, $(for main in $(children "$server_pid"); do
    children "$main"; done | wc -l) worker processes" ;;
  nginx) server_version="$server_version, PHP-FPM pm.max_children $(awk -F' *= *' '$1 == "pm.max_children" { print $2 }' \
    "$work/server/sys/etc/php/"*/fpm/pool.d/qbex.conf)" ;;
esac

# Empties the storage folder (kept, with its owner) and the request log.
clear_server() {
  find "$storage" -mindepth 1 -delete
  : >"$request_log"
}

# connections SCENARIO SUBJECT RUN: records how many connections the requests in the
# request log came over. Every client here sends one request at a time, so a request
# from another client port than the one before opened a new connection.
connections() {
  record "$1" "connections_$2" "$3" "$(awk '$5 != last { n++; last = $5 } END { print n + 0 }' "$request_log")"
  record "$1" "requests_$2" "$3" "$(wc -l <"$request_log")"
}

# ---- Measuring ----
# settle=1: every measured command starts once the file system has written what came
# before it (untimed), so that no subject pays for the one before it.
settle=0
# measure SCENARIO SUBJECT RUN COMMAND...: one line per command in results.tsv:
# scenario, subject, run, wall seconds, processor seconds (user + system), peak KiB.
# Several commands under one key are one measurement: times add up, the peak is the largest.
measure() {
  local scenario="$1" subject="$2" run="$3"; shift 3
  local timing="$work/tmp/time.txt" errors="$work/tmp/stderr.txt" start end status=0
  [[ $settle == 1 ]] && sync
  start=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -v -o "$timing" "$@" 2>"$errors" || status=$?
  end=${EPOCHREALTIME/[.,]/}
  if [[ $status != 0 ]]; then
    echo "bench: $scenario/$subject run $run failed (exit $status): $*" >&2
    tail -n 20 "$errors" >&2
    exit 1
  fi
  awk -v s="$scenario" -v j="$subject" -v r="$run" -v w="$(((end - start) / 1000))e-3" -F': ' '
    /User time/ { u = $2 } /System time/ { y = $2 } /Maximum resident set size/ { m = $2 }
    END { printf "%s\t%s\t%s\t%.4f\t%.4f\t%d\n", s, j, r, w, u + y, m }' "$timing" >>"$results"
}

# Records a figure measured by the program itself.
record() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$work/figures.tsv"
}

# A fresh home for one run of qbex: settings and the queue file to start from;
# AUTO_ADJUST (1 by default) is the setting "Automatically adjust block size".
prepare_home() {
  local home="$1" queue="$2" auto_adjust="${3:-1}"
  rm -rf "$home"
  mkdir -p "$home/config/KOLV" "$home/data/Qbex" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$home/config/KOLV/Tavrenholt File Upload Utility.conf" <<EOF
[Settings]
Server%20hostname=$base
List%20of%20hostnames=$base;
Remove%20successful%20from%20the%20queue=0
Automatically%20start%20upload=1
Automatically%20adjust%20block%20size=$auto_adjust
Automatically%20close%20the%20application=1
Enable%20logging=${QBEX_BENCH_LOGGING:-0}
EOF
  cp "$queue" "$home/data/Qbex/queue.dat"
}

# Sets home_env to the environment of a program run in that home.
set_home_env() {
  local home="$1"
  home_env=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen)
}

# run_qbex SCENARIO RUN QUEUE [AUTO_ADJUST [ARGUMENT...]]: uploads the queue with the real
# program, which starts the upload by itself and closes when it is done; the arguments
# go to the program's command line.
run_qbex() {
  local scenario="$1" run="$2" queue="$3" auto_adjust="${4:-1}" home="$work/home"
  shift $(($# < 4 ? $# : 4))
  prepare_home "$home" "$queue" "$auto_adjust"
  clear_server
  set_home_env "$home"
  measure "$scenario" qbex "$run" env "${home_env[@]}" timeout --signal=TERM 1800 "$qbex" "$@"
  connections "$scenario" qbex "$run"
}

verify() {
  if ! python3 "$here/lib/verify_storage.py" "$storage" "$1" "$2"; then
    echo "bench: the server's copy is wrong after $3" >&2
    exit 1
  fi
}

fileid_of() {
  sed -n 's/.*<span id="fileid">\([0-9]*\)<\/span>.*/\1/p' "$1"
}

# QBEX_BENCH_CURL_COMPRESSED=1: curl asks for compressed answers, as qbex does (also in
# lib/curl_configs.py), to tell the server's compressing from the clients' costs.
curl_extra=()
[[ ${QBEX_BENCH_CURL_COMPRESSED:-0} == 1 ]] && curl_extra=(--compressed)

# Sets init_args to the arguments of curl for one SET_FILE_INIT of FILE, answer to ANSWER.
set_init_args() {
  local file="$1" answer="$2"
  init_args=(-s -S -f -H Expect: "${curl_extra[@]}" -o "$answer" -F command=SET_FILE_INIT -F "filename=$(basename "$file")"
    -F "filesize=$(stat -c %s "$file")" "$url")
}

progress() {
  echo "bench: $(date +%H:%M:%S) $*" >&2
}

# replay_blocks SCENARIO RUN FILE: curl sends exactly the blocks that qbex sent in the
# run just before (the request log), one request each, all from one curl process (no
# process start per block; the blocks are cut beforehand, untimed).
replay_blocks() {
  local scenario="$1" run="$2" file="$3" blocks_info count largest initial_bytes
  cp "$request_log" "$work/tmp/qbex-requests.log"
  blocks_info=$(python3 "$here/lib/curl_configs.py" blocks "$url" "$file" "$work/tmp/qbex-requests.log" \
    "$work/tmp/blocks" "$work/tmp/fileid" "$work/tmp/blocks.curl")
  read -r count largest initial_bytes <<<"$blocks_info"
  record "$scenario" blocks_count "$run" "$count"
  record "$scenario" largest_block "$run" "$largest"
  record "$scenario" initial_block_bytes "$run" "$initial_bytes"
  clear_server
  set_init_args "$file" "$work/tmp/init.html"
  measure "$scenario" blocks "$run" curl "${init_args[@]}"
  printf %s "$(fileid_of "$work/tmp/init.html")" >"$work/tmp/fileid"
  measure "$scenario" blocks "$run" curl -K "$work/tmp/blocks.curl"
  connections "$scenario" blocks "$run"
  verify "$(dirname "$file")" 1 "curl sent qbex's blocks"
  rm -rf "$work/tmp/blocks"
}

# startup_run RUN: qbex's fixed cost, once per run index: start, upload one file of one
# byte (two requests), save and close. Every qbex figure holds it once; curl's start is
# a few milliseconds.
declare -A startup_done=()
startup_run() {
  local run="$1" folder="$work/data/one"
  [[ -n ${startup_done[$run]:-} ]] && return 0
  startup_done[$run]=1
  if [[ ! -f $work/queues/one.dat ]]; then
    mkdir -p "$folder"
    printf x >"$folder/one.bin"
    python3 "$here/make_queue.py" files "$work/queues/one.dat" "$folder/one.bin"
  fi
  progress "one file of one byte, run $run: qbex (start-up and close)"
  run_qbex startup "$run" "$work/queues/one.dat"
  verify "$folder" 1 "qbex sent one byte"
}

# ---- Scenario 1: one large file ----
scenario_big() {
  local folder="$work/data/big" file
  mkdir -p "$folder"
  file="$folder/random.bin"
  progress "writing $big_label of random data"
  head -c "$big_bytes" /dev/urandom >"$file"
  python3 "$here/make_queue.py" files "$work/queues/big.dat" "$file"
  for run in $(seq "$repeat"); do
    progress "large file, run $run: qbex"
    run_qbex big "$run" "$work/queues/big.dat"
    verify "$folder" 1 "qbex sent the large file"

    progress "large file, run $run: curl, qbex's blocks"
    replay_blocks big "$run" "$file"

    progress "large file, run $run: curl, one request"
    clear_server
    set_init_args "$file" "$work/tmp/init.html"
    measure big whole "$run" curl "${init_args[@]}"
    measure big whole "$run" curl -s -S -f -H Expect: "${curl_extra[@]}" -o /dev/null -F command=SET_FILE_SEND \
      -F "fileid=$(fileid_of "$work/tmp/init.html")" -F startbyte=0 -F "bodylen=$big_bytes" -F "body=@$file;filename=1l" "$url"
    connections big whole "$run"
    verify "$folder" 1 "curl sent the large file in one request"
    clear_server
  done
  rm -f "$file"
}

# ---- Scenario 2: a medium file in blocks of 100,000 bytes ----
# "Automatically adjust block size" off, so that every block is the initial 100,000
# bytes however fast the machine is: the cost of one block's request, qbex against curl.
scenario_medium() {
  local folder="$work/data/medium" file
  mkdir -p "$folder"
  file="$folder/medium.bin"
  progress "writing $medium_label of random data"
  head -c "$medium_bytes" /dev/urandom >"$file"
  python3 "$here/make_queue.py" files "$work/queues/medium.dat" "$file"
  for run in $(seq "$repeat"); do
    startup_run "$run"
    progress "medium file, run $run: qbex"
    run_qbex medium "$run" "$work/queues/medium.dat" 0
    verify "$folder" 1 "qbex sent the medium file"
    progress "medium file, run $run: curl, qbex's blocks"
    replay_blocks medium "$run" "$file"
    clear_server
  done
  rm -f "$file"
}

# ---- Scenario 3: many small files ----
scenario_small() {
  local folder="$work/data/small" count
  progress "writing $small_many files of $small_size bytes"
  python3 "$here/make_queue.py" small "$work/queues/small-many.dat" "$folder" "$small_many" "$small_size"
  python3 "$here/make_queue.py" files "$work/queues/small-few.dat" \
    $(ls "$folder" | sort | head -n "$small_few" | sed "s|^|$folder/|")
  for run in $(seq "$repeat"); do
    startup_run "$run"
    for count in "$small_many" "$small_few"; do
      local scenario="small$count" which
      which=$([[ $count == "$small_many" ]] && echo many || echo few)
      progress "$count small files, run $run: qbex"
      run_qbex "$scenario" "$run" "$work/queues/small-$which.dat"
      verify "$folder" "$count" "qbex sent $count small files"

      progress "$count small files, run $run: curl"
      clear_server
      python3 "$here/lib/curl_configs.py" init "$url" "$folder" "$count" "$work/tmp/init.curl"
      measure "$scenario" curl "$run" curl -K "$work/tmp/init.curl" >"$work/tmp/init-answers.html"
      # Between the two phases, untimed: the file ids go into the requests of the second.
      python3 "$here/lib/curl_configs.py" send "$url" "$folder" "$count" "$work/tmp/init-answers.html" \
        "$work/tmp/send.curl"
      measure "$scenario" curl "$run" curl -K "$work/tmp/send.curl"
      connections "$scenario" curl "$run"
      verify "$folder" "$count" "curl sent $count small files"
      clear_server
    done
  done
}

# ---- Scenario 4: a long queue loaded, shown, refreshed and saved ----
scenario_queue() {
  local home="$work/home" out="$work/tmp/queue-bench.txt" name value
  python3 "$here/make_queue.py" synthetic "$work/queues/long.dat" "$queue_entries"
  for run in $(seq "$repeat"); do
    progress "queue of $queue_entries entries, run $run"
    prepare_home "$home" "$work/queues/long.dat"
    # Nothing to upload here: no automatic start, and the window stays until told.
    sed -i 's/^Automatically%20start%20upload=1/Automatically%20start%20upload=0/' \
      "$home/config/KOLV/Tavrenholt File Upload Utility.conf"
    local launched=${EPOCHREALTIME/[.,]/}
    set_home_env "$home"
    measure queue qbex "$run" env "${home_env[@]}" "$queue_bench" --launched-us "$launched" --refreshes 21 --saves 5 \
      >"$out"
    while read -r name value; do
      record queue "$name" "$run" "$value"
    done <"$out"

    # The saves again on a slow disk: every fsync 200 ms longer, as on a home folder
    # over NFS. Only the save figures count here.
    progress "queue of $queue_entries entries, run $run: saves on a slow disk"
    prepare_home "$home" "$work/queues/long.dat"
    sed -i 's/^Automatically%20start%20upload=1/Automatically%20start%20upload=0/' \
      "$home/config/KOLV/Tavrenholt File Upload Utility.conf"
    env "${home_env[@]}" LD_PRELOAD="$slow_sync" QBEX_SLOW_SYNC_MS=200 "$queue_bench" --refreshes 1 --saves 5 >"$out"
    while read -r name value; do
      if [[ $name == save_* ]]; then
        record queue "slow_$name" "$run" "$value"
      fi
    done <"$out"
  done
}

# ---- Scenario 5: round-trip time ----
# Through the test suite's proxy (a userspace link with a delay each way and a rate cap):
# base and url point at the proxy while it runs, so that qbex and curl take the same link.
proxy_pid=""
start_proxy() {
  local delay_ms="$1" rate="$2"
  rm -f "$work/tmp/proxy.in"
  mkfifo "$work/tmp/proxy.in"
  python3 "$root/tests/common/netproxy.py" "$port" --delay-ms "$delay_ms" --rate "$rate" \
    <"$work/tmp/proxy.in" >"$work/tmp/proxy.out" 2>"$work/tmp/proxy.err" &
  proxy_pid=$!
  exec 7>"$work/tmp/proxy.in"
  for _ in $(seq 100); do [[ -s $work/tmp/proxy.out ]] && break; sleep 0.1; done
  local proxy_port
  proxy_port="$(head -n 1 "$work/tmp/proxy.out")"
  [[ -n $proxy_port ]] || { echo "bench: the proxy did not start" >&2; exit 1; }
  base="http://127.0.0.1:$proxy_port"
  url="$base/intranet/documents/zem_handle.php"
}
stop_proxy() {
  echo quit >&7 || true
  exec 7>&-
  wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
  base="http://127.0.0.1:$port"
  url="$base/intranet/documents/zem_handle.php"
}

scenario_latency() {
  local big_folder="$work/data/latency-big" small_folder="$work/data/latency-small" file rtt scenario
  mkdir -p "$big_folder"
  file="$big_folder/random.bin"
  head -c "$latency_big_bytes" /dev/urandom >"$file"
  python3 "$here/make_queue.py" files "$work/queues/latency-big.dat" "$file"
  python3 "$here/make_queue.py" small "$work/queues/latency-small.dat" "$small_folder" "$latency_small" \
    "$latency_small_size"
  for rtt in $latency_rtts; do
    start_proxy "$((rtt / 2))" "$latency_rate"
    record "rtt${rtt}" rtt_ms 1 "$rtt"
    for run in $(seq "$repeat"); do
      scenario="rtt${rtt}big"
      progress "$latency_big_bytes bytes at $rtt ms round trip, run $run: qbex"
      run_qbex "$scenario" "$run" "$work/queues/latency-big.dat"
      verify "$big_folder" 1 "qbex sent the large file at $rtt ms"
      progress "$latency_big_bytes bytes at $rtt ms round trip, run $run: curl, qbex's blocks"
      replay_blocks "$scenario" "$run" "$file"
      progress "$latency_big_bytes bytes at $rtt ms round trip, run $run: curl, one request"
      clear_server
      set_init_args "$file" "$work/tmp/init.html"
      measure "$scenario" whole "$run" curl "${init_args[@]}"
      measure "$scenario" whole "$run" curl -s -S -f -H Expect: "${curl_extra[@]}" -o /dev/null \
        -F command=SET_FILE_SEND -F "fileid=$(fileid_of "$work/tmp/init.html")" -F startbyte=0 \
        -F "bodylen=$latency_big_bytes" -F "body=@$file;filename=1l" "$url"
      verify "$big_folder" 1 "curl sent the large file in one request at $rtt ms"

      scenario="rtt${rtt}small"
      progress "$latency_small files of 10 KiB at $rtt ms round trip, run $run: qbex"
      run_qbex "$scenario" "$run" "$work/queues/latency-small.dat"
      verify "$small_folder" "$latency_small" "qbex sent the small files at $rtt ms"
      progress "$latency_small files of 10 KiB at $rtt ms round trip, run $run: curl, qbex's requests"
      clear_server
      python3 "$here/lib/curl_configs.py" init "$url" "$small_folder" "$latency_small" "$work/tmp/init.curl"
      measure "$scenario" curl "$run" curl -K "$work/tmp/init.curl" >"$work/tmp/init-answers.html"
      python3 "$here/lib/curl_configs.py" send "$url" "$small_folder" "$latency_small" \
        "$work/tmp/init-answers.html" "$work/tmp/send.curl"
      measure "$scenario" curl "$run" curl -K "$work/tmp/send.curl"
      verify "$small_folder" "$latency_small" "curl sent the small files at $rtt ms"
      clear_server
    done
    stop_proxy
  done
  rm -f "$file"
}

# ---- Scenario 6: several files at once ----
# Each set of small files with N files at once, on loopback (round trip 0: no proxy) and
# through the proxy: qbex --parallel N (N = 1: the program as designed, no option) against
# curl running N transfers at once (curl --parallel, one process) over the requests of
# transfers: file after file, its announcement and then its block. curl cannot carry the
# id of one answer into its next request, so the blocks go to ids announced beforehand
# (untimed); the timed announcements are the same requests and the same work for the
# server, and their uploads are dropped afterwards (untimed). Every announcement before
# any block would be faster on loopback, where the server's announcements then do not
# wait behind the blocks' fdatasync, but no transfer can send in that order.
parallel_curl() {
  local scenario="$1" run="$2" folder="$3" count="$4" n="$5" transfers="$work/tmp/transfers"
  clear_server
  rm -rf "$transfers"
  mkdir -p "$transfers/ids"
  # Straight to the server, not through the proxy: this is not measured.
  python3 "$here/lib/curl_configs.py" init "http://127.0.0.1:$port/intranet/documents/zem_handle.php" "$folder" \
    "$count" "$transfers/ids.curl" "$transfers/ids"
  curl --no-progress-meter --parallel --parallel-max 8 -K "$transfers/ids.curl"
  python3 "$here/lib/curl_configs.py" transfers "$url" "$folder" "$count" "$transfers/ids" "$transfers/transfers.curl"
  : >"$request_log"
  measure "$scenario" curl "$run" curl --parallel --parallel-immediate --parallel-max "$n" -K "$transfers/transfers.curl"
  ports "$scenario" curl "$run"
  python3 "$here/lib/curl_configs.py" drop "$storage" "$transfers/ids" >/dev/null
}

# ports SCENARIO SUBJECT RUN: the connections of a client with several requests in flight:
# the number of client ports in the request log (a port is not taken again within a run).
ports() {
  record "$1" "ports_$2" "$3" "$(awk '{ print $5 }' "$request_log" | sort -u | wc -l)"
}

scenario_parallel() {
  local set count size folder queue rtt n scenario args
  # A run on loopback is the server's fdatasync more than anything else: it must not also
  # write back the storage cleared and the uploads announced before it.
  settle=1
  for set in $parallel_files; do
    count="${set%x*}" size="${set#*x}"
    progress "writing $count files of $size bytes"
    python3 "$here/make_queue.py" small "$work/queues/parallel-$set.dat" "$work/data/parallel-$set" "$count" "$size"
  done
  # What a run costs beside its files: one file of 1 KiB, qbex's start-up and close against
  # curl's (loopback only); a run of a second or two on loopback carries it.
  python3 "$here/make_queue.py" small "$work/queues/parallel-one.dat" "$work/data/parallel-one" 1 1024
  local runs
  for rtt in $parallel_rtts; do
    if [[ $rtt != 0 ]]; then start_proxy "$((rtt / 2))" "$latency_rate"; fi
    # A run on loopback lasts a second or two and spreads by a tenth either way with the
    # server's fdatasync; it is cheap to run three times as often.
    runs=$repeat
    if [[ $rtt == 0 ]]; then runs=$((repeat * 3)); fi
    for run in $(seq "$runs"); do
      if [[ $rtt == 0 ]]; then
        progress "one file of 1 KiB, run $run: qbex, curl"
        run_qbex parallel-one "$run" "$work/queues/parallel-one.dat"
        verify "$work/data/parallel-one" 1 "qbex sent one file"
        parallel_curl parallel-one "$run" "$work/data/parallel-one" 1 1
        verify "$work/data/parallel-one" 1 "curl sent one file"
        clear_server
      fi
      for set in $parallel_files; do
        count="${set%x*}" folder="$work/data/parallel-$set" queue="$work/queues/parallel-$set.dat"
        for n in $parallel_ns; do
          scenario="parallel-${set}-rtt${rtt}-n${n}"
          args=()
          if [[ $n != 1 ]]; then args=(--parallel "$n"); fi
          progress "$set at $rtt ms round trip, $n at once, run $run: qbex"
          run_qbex "$scenario" "$run" "$queue" 1 "${args[@]}"
          ports "$scenario" qbex "$run"
          verify "$folder" "$count" "qbex sent $set, $n at once, at $rtt ms"
          progress "$set at $rtt ms round trip, $n at once, run $run: curl"
          parallel_curl "$scenario" "$run" "$folder" "$count" "$n"
          verify "$folder" "$count" "curl sent $set, $n at once, at $rtt ms"
          clear_server
        done
      done
    done
    if [[ $rtt != 0 ]]; then stop_proxy; fi
  done
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
bench_start=$SECONDS
: >"$work/figures.tsv"
wanted big && scenario_big
wanted medium && scenario_medium
wanted small && scenario_small
wanted queue && scenario_queue
wanted latency && scenario_latency
wanted parallel && scenario_parallel

python3 "$here/lib/summarise.py" "$results" "$work/figures.tsv" --server "$server_kind: $server_version" \
  --keepalive "$keepalive" --big-label "$big_label" --big-bytes "$big_bytes" \
  --medium-label "$medium_label" --medium-bytes "$medium_bytes" --small-many "$small_many" --small-few "$small_few" --queue-entries "$queue_entries" \
  --latency-small "$latency_small" --latency-big-bytes "$latency_big_bytes" --latency-rtts "$latency_rtts" \
  --parallel-files "$parallel_files" --parallel-rtts "$parallel_rtts" --parallel-ns "$parallel_ns" \
  --load "$load_before / $(cut -d' ' -f1-3 /proc/loadavg)" --minutes "$(((SECONDS - bench_start + 30) / 60))"
