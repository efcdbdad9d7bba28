# Sourced by bench/run.sh: brings the reference server up under Apache with mod_php or
# under nginx with PHP-FPM, by the blocks of server/README.md as they stand, the way
# tests/deploy/deployment.sh does: a private instance on a free port of 127.0.0.1, on
# private copies of /etc/apache2, /etc/nginx and /etc/php (every system path in the copies
# and in the blocks is moved into the work folder), never through systemd and never on the
# machine's own configuration or ports. Package installation and service control in the
# blocks are stood in for.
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

ws_php_version() {
  sed -n 's/^PHP_VERSION=\([0-9.]*\).*/\1/p' "$root/server/README.md" | head -n 1
}

# The README's block marked "```LANGUAGE qbex-deploy=NAME".
ws_block() {
  local text
  text="$(awk -v mark="qbex-deploy=$1" '/^```[a-z]+ / && $2 == mark { on = 1; next } on && /^```/ { exit } on { print }' \
    "$root/server/README.md")"
  [[ -n $text ]] || { echo "bench: server/README.md has no block qbex-deploy=$1" >&2; return 1; }
  printf '%s\n' "$text"
}

# A sed program that moves the system paths of a deployment into SYS (only where a path
# begins, so not inside SYS itself once moved).
ws_private() {
  local sys="$1" from to
  for from in /etc/apache2 /etc/nginx /etc/php /etc/ssl /var/run /run/php /run/nginx.pid /var/log /var/lock /var/lib/nginx; do
    to="$sys${from#/var}"
    [[ $from == /etc/* ]] && to="$sys$from"
    printf 's#(^|[^[:alnum:]_./-])%s#\\1%s#g\n' "$from" "$to"
  done
}

ws_prepare_system() {
  local sys="$1" php="$2"
  mkdir -p "$sys/etc/ssl/certs" "$sys/etc/ssl/private" "$sys/run/php" "$sys/log/apache2" "$sys/log/nginx" \
    "$sys/lock" "$sys/lib/nginx" "$sys/nginx"
  cp -a /etc/apache2 /etc/nginx /etc/php "$sys/etc/"
  ws_private "$sys" >"$sys/private.sed"
  find "$sys/etc" -type f -exec sed -E -i -f "$sys/private.sed" {} +
  # Off the machine's ports 80 and 443.
  : >"$sys/etc/apache2/ports.conf"
  rm -f "$sys/etc/nginx/sites-enabled/default"
  # mod_php reads its ini files from compiled-in folders; these variables move them.
  cat >>"$sys/etc/apache2/envvars" <<EOF
export PHPRC=$sys/etc/php/$php/apache2
export PHP_INI_SCAN_DIR=$sys/etc/php/$php/apache2/conf.d
EOF
  sed -i "s#^http {#http {\n\tclient_body_temp_path $sys/lib/nginx/body;\n\tfastcgi_temp_path $sys/lib/nginx/fastcgi;\n\tproxy_temp_path $sys/lib/nginx/proxy;\n\tuwsgi_temp_path $sys/lib/nginx/uwsgi;\n\tscgi_temp_path $sys/lib/nginx/scgi;#" \
    "$sys/etc/nginx/nginx.conf"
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

# Stand-ins for package installation and service control, for the script that runs the blocks.
ws_stand_ins() {
  local sys="$1" php="$2"
  cat <<EOF
export APACHE_CONFDIR=$sys/etc/apache2
wait_port() {
  for _ in \$(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/\$1) 2>/dev/null && return 0; sleep 0.1; done
  echo "nothing listens on port \$1" >&2; return 1
}
apt-get() {
  local package
  for package in "\$@"; do
    case "\$package" in install | -*) continue ;; esac
    dpkg-query -W -f='\${Status}' "\$package" 2>/dev/null | grep -q 'install ok installed' \\
      || { echo "bench: package \$package is not installed: run scripts/deps.sh" >&2; return 1; }
  done
}
if [ "\$(id -u)" != 0 ]; then
  # Without root, files stay the user's own.
  install() {
    local args=()
    while [ \$# -gt 0 ]; do
      case "\$1" in -o | -g) shift ;; *) args+=("\$1") ;; esac
      shift
    done
    command install "\${args[@]}"
  }
fi
nginx() { command nginx -p $sys/nginx/ -e $sys/log/nginx/error.log -c $sys/etc/nginx/nginx.conf "\$@"; }
php-fpm$php() {
  PHP_INI_SCAN_DIR=$sys/etc/php/$php/fpm/conf.d command php-fpm$php \\
    -y $sys/etc/php/$php/fpm/php-fpm.conf -c $sys/etc/php/$php/fpm/php.ini "\$@"
}
stop_pid() {
  [ -s "\$1" ] || return 0
  local pid; pid=\$(cat "\$1")
  kill "\$pid" 2>/dev/null || return 0
  for _ in \$(seq 100); do kill -0 "\$pid" 2>/dev/null || return 0; sleep 0.1; done
}
systemctl() {
  case "\$1 \$2" in
    "restart apache2")
      stop_pid $sys/run/apache2/apache2.pid
      APACHE_STARTED_BY_SYSTEMD=true apache2ctl start && wait_port \$QBEX_PORT ;;
    "restart php$php-fpm")
      stop_pid $sys/run/php/php$php-fpm.pid
      php-fpm$php && for _ in \$(seq 100); do [ -S $sys/run/php/qbex.sock ] && break; sleep 0.1; done ;;
    "restart nginx")
      stop_pid $sys/run/nginx.pid
      nginx && wait_port \$QBEX_PORT ;;
    *) echo "bench: the README asks for 'systemctl \$*', which the benchmark does not stand in for" >&2; return 1 ;;
  esac
}
EOF
}

# web_server_start apache|nginx
web_server_start() {
  local kind="$1" php sys="$work/server/sys" script="$work/server/deploy.sh" name blocks
  php="$(ws_php_version)"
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
    ws_stand_ins "$sys" "$php"
    ws_block settings | sed -E \
      -e "s#^QBEX_DIR=[^ ]*#QBEX_DIR=$root#" \
      -e "s#^QBEX_STORAGE=[^ ]*#QBEX_STORAGE=$storage#" \
      -e "s#^QBEX_NAME=[^ ]*#QBEX_NAME=localhost#" \
      -e "s#^QBEX_LISTEN=[^ ]*#QBEX_LISTEN=127.0.0.1:$port#" | sed -E -f "$sys/private.sed"
    for name in storage "${blocks[@]}"; do
      echo "echo '--- README block $name'"
      # The body limits admit the single request of the whole large file, and the
      # request log's name reaches PHP beside the storage folder's.
      ws_block "$name" | sed -E \
        -e 's/LimitRequestBody 209715200/LimitRequestBody 0/' \
        -e 's/client_max_body_size 200m;/client_max_body_size 0;/' \
        -e "s#^( *)SetEnv QBEX_STORAGE .*#&\n\1SetEnv QBEX_BENCH_REQUEST_LOG $request_log#" \
        -e "s#^env\[QBEX_STORAGE\].*#&\nenv[QBEX_BENCH_REQUEST_LOG] = $request_log#" |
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
