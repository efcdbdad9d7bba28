#!/usr/bin/env bash
# Runs the reference server in the foreground with PHP's built-in web server.
#   server/run-dev.sh [PORT [STORAGE_FOLDER]]
# PORT defaults to 8080, STORAGE_FOLDER to var/storage beside server/. The PHP binary
# is $PHP or php. Uploaded blocks wait in upload-tmp beside the storage folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
port="${1:-8080}"
storage="${2:-$here/../var/storage}"
mkdir -p "$storage"
storage="$(cd "$storage" && pwd)"
uploads="$(dirname "$storage")/upload-tmp"
mkdir -p "$uploads"

# The client's blocks reach 64 MiB; the limits leave room for that and the multipart overhead.
export QBEX_STORAGE="$storage"
exec "${PHP:-php}" -S "127.0.0.1:$port" -t "$here/public" \
  -d file_uploads=1 \
  -d upload_max_filesize=200M \
  -d post_max_size=200M \
  -d memory_limit=512M \
  -d max_input_time=-1 \
  -d max_execution_time=0 \
  -d upload_tmp_dir="$uploads" \
  -d display_errors=stderr \
  -d log_errors=1
