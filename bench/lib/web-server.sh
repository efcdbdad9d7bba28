# Sourced by bench/run.sh: brings the reference server up under Apache with mod_php or
# under nginx with PHP-FPM, by the blocks of server/README.md as they stand, the way
# tests/deploy/deployment.sh does: a private instance on a free port of 127.0.0.1, on
# private copies of /etc/apache2, /etc/nginx and /etc/php (scripts/lib/private-deployment.sh),
# never through systemd and never on the machine's own configuration or ports.
#
# What the benchmark changes in the README's deployment, and nothing else:
#  - the body limits (Apache's LimitRequestBody, nginx's client_max_body_size, PHP's
#    post_max_size and upload_max_filesize) admit the comparison's single request of the
#    whole large file;
#  - PHP prepends bench/lib/record_requests.php, which writes the request log.
# Run as root, the web servers' workers run as www-data, as deployed; run as another user,
# everything runs as that user (the servers say they cannot switch users and go on).
#
# Needs the globals of run.sh: root, here, work, port, storage, request_log.
# Sets server_user (who must be able to write storage and request_log) and server_stop.

# shellcheck source=../../scripts/lib/private-deployment.sh
source "$root/scripts/lib/private-deployment.sh"

ws_block() {
  pd_block "$root/server/README.md" "$1" || { echo "bench: server/README.md has no block qbex-deploy=$1" >&2; return 1; }
}

ws_prepare_system() {
  local sys="$1" php="$2"
  pd_prepare_system "$sys" "$php"
  # The benchmark's own PHP settings, read after the README's 99-qbex.ini.
  local ini
  for ini in "$sys/etc/php/$php/apache2/conf.d" "$sys/etc/php/$php/fpm/conf.d"; do
    cat >"$ini/99-zz-qbex-bench.ini" <<EOF
post_max_size = 4G
upload_max_filesize = 4G
auto_prepend_file = $here/lib/record_requests.php
EOF
  done
}

# web_server_start apache|nginx
web_server_start() {
  local kind="$1" php sys="$work/server/sys" script="$work/server/deploy.sh" name blocks
  php="$(pd_php_version "$root/server/README.md")"
  [[ -n $php ]] || { echo "bench: server/README.md sets no PHP_VERSION" >&2; return 1; }
  case "$kind" in
    apache) blocks=(apache-modphp) ;;
    nginx) blocks=(php-fpm nginx-fpm) ;;
  esac
  command -v "$([[ $kind == apache ]] && echo apache2ctl || echo nginx)" >/dev/null ||
    { echo "bench: $kind is missing: run scripts/deps.sh" >&2; return 1; }
  server_user=""
  [[ $(id -u) == 0 ]] && server_user=www-data
  # The workers must reach the storage folder and the request log inside the work folder.
  chmod 0755 "$work" "$work/server"
  ws_prepare_system "$sys" "$php"
  server_stop="for f in $sys/run/nginx.pid $sys/run/php/php$php-fpm.pid $sys/run/apache2/apache2.pid; do
    [ -s \"\$f\" ] && kill \"\$(cat \"\$f\")\" 2>/dev/null; done; sleep 1"
  {
    echo 'set -e'
    pd_stand_ins "$sys" "$php" bench
    ws_block settings | sed -E \
      -e "s#^QBEX_DIR=[^ ]*#QBEX_DIR=$root#" \
      -e "s#^QBEX_STORAGE=[^ ]*#QBEX_STORAGE=$storage#" \
      -e "s#^QBEX_NAME=[^ ]*#QBEX_NAME=localhost#" \
      -e "s#^QBEX_LISTEN=[^ ]*#QBEX_LISTEN=127.0.0.1:$port#" | sed -E -f "$sys/private.sed"
    for name in storage "${blocks[@]}"; do
      echo "echo '--- README block $name'"
      # The body limits admit the single request of the whole large file, and the
      # request log's name and the server's verification and write-through settings
      # reach PHP beside the storage folder's.
      ws_block "$name" | sed -E \
        -e 's/LimitRequestBody 209715200/LimitRequestBody 0/' \
        -e 's/client_max_body_size 200m;/client_max_body_size 0;/' \
        -e "s#^( *)SetEnv QBEX_STORAGE .*#&\n\1SetEnv QBEX_BENCH_REQUEST_LOG $request_log\n\1SetEnv QBEX_VERIFY $bench_verify\n\1SetEnv QBEX_WRITE_THROUGH $bench_write_through#" \
        -e "s#^env\[QBEX_STORAGE\].*#&\nenv[QBEX_BENCH_REQUEST_LOG] = $request_log\nenv[QBEX_VERIFY] = \"$bench_verify\"\nenv[QBEX_WRITE_THROUGH] = \"$bench_write_through\"#" |
        sed -E -f "$sys/private.sed"
    done
  } >"$script"
  if ! bash "$script" >"$work/server/deploy.log" 2>&1; then
    tail -n 30 "$work/server/deploy.log" >&2
    tail -n 20 "$sys"/log/apache2/error.log "$sys"/log/nginx/error.log "$sys"/log/php*-fpm.log 2>/dev/null >&2 || true
    echo "bench: the README's blocks for $kind failed (log above)" >&2
    return 1
  fi
}
