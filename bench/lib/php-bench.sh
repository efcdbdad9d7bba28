#!/usr/bin/env bash
# The PHP binary that bench/run.sh hands to server/run-dev.sh (through $PHP): the
# reference server exactly as run-dev.sh starts it, with two additions that come last
# on the command line and so take precedence:
#  - limits that admit the comparison's single request of the whole large file;
#  - a prepended script that records every upload request (lib/record_requests.php).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "${QBEX_BENCH_PHP:-php}" "$@" \
  -d post_max_size="${QBEX_BENCH_POST_MAX:-4G}" \
  -d upload_max_filesize="${QBEX_BENCH_POST_MAX:-4G}" \
  -d auto_prepend_file="$here/record_requests.php"
