# Sourced by tests/deploy/deployment.sh and bench/lib/web-server.sh: runs the blocks of
# server/README.md as they stand on a private system, as an administrator would, but never
# through systemd and never on the machine's own configuration or ports. /etc/apache2,
# /etc/nginx and /etc/php are copied into a work folder and every system path in the copies
# and in the blocks is moved into it; package installation and service control in the
# blocks are stood in for: `apt-get install` checks that scripts/deps.sh installed the
# package, `systemctl restart` (re)starts the private instance.
#
# Every function takes the server/README.md to read or the private system's folder (SYS)
# as it needs; WHO names the caller in its messages.

# PHP_VERSION as the README's first block sets it.
pd_php_version() {
  sed -n 's/^PHP_VERSION=\([0-9.]*\).*/\1/p' "$1" | head -n 1
}

# pd_block README NAME: the README's block marked "```LANGUAGE qbex-deploy=NAME"; fails
# without output when there is none.
pd_block() {
  local text
  text="$(awk -v mark="qbex-deploy=$2" '/^```[a-z]+ / && $2 == mark { on = 1; next } on && /^```/ { exit } on { print }' "$1")"
  [[ -n $text ]] || return 1
  printf '%s\n' "$text"
}

# pd_private SYS: a sed program that moves the system paths of a deployment into SYS. A
# path is matched only where it begins (not inside SYS itself, once moved).
pd_private() {
  local sys="$1" from to
  for from in /etc/apache2 /etc/nginx /etc/php /etc/ssl /var/run /run/php /run/nginx.pid /var/log /var/lock /var/lib/nginx; do
    to="$sys${from#/var}"
    [[ $from == /etc/* ]] && to="$sys$from"
    printf 's#(^|[^[:alnum:]_./-])%s#\\1%s#g\n' "$from" "$to"
  done
}

# pd_prepare_system SYS PHP_VERSION: a private copy of the web servers' and PHP's
# configuration as the packages left it, off the machine's ports 80 and 443 (an empty
# ports.conf, no default nginx site); SYS/private.sed moves the blocks' paths into it.
pd_prepare_system() {
  local sys="$1" php="$2"
  mkdir -p "$sys/etc/ssl/certs" "$sys/etc/ssl/private" "$sys/run/php" "$sys/log/apache2" "$sys/log/nginx" \
    "$sys/lock" "$sys/lib/nginx" "$sys/nginx"
  cp -a /etc/apache2 /etc/nginx /etc/php "$sys/etc/"
  pd_private "$sys" >"$sys/private.sed"
  find "$sys/etc" -type f -exec sed -E -i -f "$sys/private.sed" {} +
  : >"$sys/etc/apache2/ports.conf"
  rm -f "$sys/etc/nginx/sites-enabled/default"
  # mod_php reads its ini files from compiled-in folders; these variables move them.
  cat >>"$sys/etc/apache2/envvars" <<EOF
export PHPRC=$sys/etc/php/$php/apache2
export PHP_INI_SCAN_DIR=$sys/etc/php/$php/apache2/conf.d
EOF
  # nginx's compiled-in temporary folders.
  sed -i "s#^http {#http {\n\tclient_body_temp_path $sys/lib/nginx/body;\n\tfastcgi_temp_path $sys/lib/nginx/fastcgi;\n\tproxy_temp_path $sys/lib/nginx/proxy;\n\tuwsgi_temp_path $sys/lib/nginx/uwsgi;\n\tscgi_temp_path $sys/lib/nginx/scgi;#" \
    "$sys/etc/nginx/nginx.conf"
}

# pd_stand_ins SYS PHP_VERSION WHO: the commands that stand in for package installation
# and service control while the README's blocks run; written into the script that runs
# them. Without root, files stay the user's own (install's -o and -g are dropped).
pd_stand_ins() {
  local sys="$1" php="$2" who="$3"
  cat <<EOF
export APACHE_CONFDIR=$sys/etc/apache2
port_taken() { (exec 3<>/dev/tcp/127.0.0.1/\$1) 2>/dev/null; }
wait_port() {
  for _ in \$(seq 100); do port_taken \$1 && return 0; sleep 0.1; done
  echo "nothing listens on port \$1" >&2; return 1
}
# An instance that was asked to stop may leave a worker holding its port for a moment
# after the master has gone; the next one would then find the port taken.
wait_port_free() {
  for _ in \$(seq 100); do port_taken \$1 || return 0; sleep 0.1; done
  echo "port \$1 is still taken" >&2; return 1
}
apt-get() {
  local package
  for package in "\$@"; do
    case "\$package" in install | -*) continue ;; esac
    dpkg-query -W -f='\${Status}' "\$package" 2>/dev/null | grep -q 'install ok installed' \\
      || { echo "$who: package \$package is not installed: run scripts/deps.sh" >&2; return 1; }
  done
}
if [ "\$(id -u)" != 0 ]; then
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
      wait_port_free \$QBEX_PORT && APACHE_STARTED_BY_SYSTEMD=true apache2ctl start && wait_port \$QBEX_PORT ;;
    "restart php$php-fpm")
      stop_pid $sys/run/php/php$php-fpm.pid
      php-fpm$php && for _ in \$(seq 100); do [ -S $sys/run/php/qbex.sock ] && break; sleep 0.1; done ;;
    "restart nginx")
      stop_pid $sys/run/nginx.pid
      wait_port_free \$QBEX_PORT && nginx && wait_port \$QBEX_PORT ;;
    *) echo "$who: the README asks for 'systemctl \$*', which is not stood in for" >&2; return 1 ;;
  esac
}
EOF
}
