#!/usr/bin/env bash
# The bandwidth limit's accuracy: qbex --no-window --limit-rate RATE uploads one file to
# the reference server (PHP's built-in server on 127.0.0.1), and the average rate over
# SECONDS of the run's steady part, read from its --json progress events, is compared with
# the limit. The target: within 5 % of the limit.
#
#   bench/rate_limit.sh [RATE [SECONDS]]      (defaults: 1M, 30)
#
# Uses the program at $QBEX (default build/qbex of this tree); needs php-cli and python3.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
qbex="${QBEX:-$root/build/qbex}"
rate="${1:-1M}"
seconds="${2:-30}"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$root/server/run-dev.sh" "$port" "$work/storage" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

bytes_per_second="$(python3 -c "
import sys
text = '$rate'
unit = {'K': 1024, 'M': 1024**2, 'G': 1024**3}.get(text[-1].upper(), 1)
print(int(text.rstrip('KkMmGg')) * unit)")"
# Five seconds more than measured: the first seconds are left out as the start.
size=$((bytes_per_second * (seconds + 5)))
head -c "$size" /dev/urandom >"$work/file.bin"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export XDG_RUNTIME_DIR="$work/home/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

status=0
"$qbex" --no-window --json --limit-rate "$rate" --server "http://127.0.0.1:$port" "$work/file.bin" \
  >"$work/events.json" || status=$?

python3 - "$work/events.json" "$bytes_per_second" "$seconds" "$status" <<'PY'
import json, sys, time
path, limit, seconds, status = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
events = [json.loads(line) for line in open(path) if line.strip()]
end = events[-1]
progress = [e for e in events if e["event"] == "progress"]
# Progress events carry the run's bytes and its average rate since the start; the time of
# each is bytes / rate. The window: from the first event after 3 s to the event nearest
# to that plus the measured seconds.
points = [(e["run_bytes"] / e["rate"], e["run_bytes"]) for e in progress if e["rate"] > 0]
start = next(p for p in points if p[0] >= 3.0)
stop = min(points, key=lambda p: abs(p[0] - (start[0] + seconds)))
window = (stop[1] - start[1]) / (stop[0] - start[0])
whole = end["rate"]
print(f"limit                     {limit} B/s")
print(f"exit status               {status}")
print(f"run                       {end['bytes']} bytes in {end['seconds']:.2f} s: {whole:.0f} B/s ({100 * (whole / limit - 1):+.2f} %)")
print(f"steady {stop[0] - start[0]:.1f} s from {start[0]:.1f} s  {window:.0f} B/s ({100 * (window / limit - 1):+.2f} %)")
met = status == 0 and abs(window / limit - 1) <= 0.05
print("target: within 5 %       " + ("met" if met else "MISSED"))
sys.exit(0 if met else 1)
PY
