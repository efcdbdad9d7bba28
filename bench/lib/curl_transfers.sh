#!/usr/bin/env bash
# curl as N transfers at once: runs curl -K FOLDER/transfer-K.curl for K = 1..N side by
# side, each one request after another, and fails when any of them fails.
#   curl_transfers.sh FOLDER N
set -u
pids=()
for k in $(seq "$2"); do
  curl -K "$1/transfer-$k.curl" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
