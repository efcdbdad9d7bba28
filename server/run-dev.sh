#!/usr/bin/env bash
# Runs the reference server in the foreground with PHP's built-in web server.
#   server/run-dev.sh [PORT [STORAGE_FOLDER]]
# PORT defaults to 8080, STORAGE_FOLDER to var/storage beside server/. The PHP binary
# is $PHP or php. Uploaded blocks wait in upload-tmp beside the storage folder.
# PHP_CLI_SERVER_WORKERS (default 8) requests are served at once, each by a process of
# its own: as many as the client moves files at once at most, each over a connection of its own.
set -euo pipefail
set -m
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
port="${1:-8080}"
storage="${2:-$here/../var/storage}"
mkdir -p "$storage"
storage="$(cd "$storage" && pwd)"
uploads="$(dirname "$storage")/upload-tmp"
mkdir -p "$uploads"

# The client's blocks reach 64 MiB; the limits leave room for that and the multipart overhead.
export QBEX_STORAGE="$storage"
export PHP_CLI_SERVER_WORKERS="${PHP_CLI_SERVER_WORKERS:-8}"
"${PHP:-php}" -S "127.0.0.1:$port" -t "$here/public" \
  -d file_uploads=1 \
  -d upload_max_filesize=200M \
  -d post_max_size=200M \
  -d memory_limit=512M \
  -d max_input_time=-1 \
  -d max_execution_time=0 \
  -d upload_tmp_dir="$uploads" \
  -d display_errors=stderr \
  -d log_errors=1 &
server=$!
# The workers outlive a signal to PHP's main process: they share its process group (its
# own, with job control on), and a signal to this script ends the whole group.
stop() {
  kill -TERM -- "-$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
trap 'stop; exit 129' HUP
wait "$server"
