#!/usr/bin/env bash
# Builds the program, starts the reference server on 127.0.0.1:8080 and runs the program.
# A first-time user (no settings yet) gets that server as the address to upload to.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target qbex -j"$(nproc)"

port=8080
server_url="http://127.0.0.1:$port"
server_pid=""
answers() { curl -s -m 3 -F command=GET_INFO "$server_url/intranet/documents/zem_handle.php" 2>/dev/null | grep -q 'id="result">success<'; }
if answers; then
  echo "Using the reference server already running at $server_url"
else
  mkdir -p "$root/var"
  "$root/server/run-dev.sh" "$port" "$root/var/storage" >"$root/var/server.log" 2>&1 &
  server_pid=$!
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do answers && break; sleep 0.1; done
  answers || { echo "The reference server did not start; see var/server.log" >&2; exit 1; }
  echo "Reference server running at $server_url (files land in var/storage)"
fi

# First run: point the user at the demo server. The program's own defaults stay untouched.
settings="${XDG_CONFIG_HOME:-$HOME/.config}/KOLV/Tavrenholt File Upload Utility.conf"
if [ ! -f "$settings" ]; then
  mkdir -p "$(dirname "$settings")"
  printf '[Settings]\nServer%%20hostname=%s\nList%%20of%%20hostnames=%s;\n' "$server_url" "$server_url" >"$settings"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the program on a virtual X display (xvfb-run)."
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/qbex"
else
  "$build/qbex"
fi
