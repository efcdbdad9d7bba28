#!/usr/bin/env bash
# Deploys the reference server by the blocks of server/README.md, as they stand, and uploads
# through each deployment with the real program:
#   Apache with mod_php (and its HTTPS site), Apache with PHP-FPM, nginx with PHP-FPM (and
#   its HTTPS site), then the same deployments with limits too small for the client's blocks,
#   which server/check-deployment.sh must name.
#
#   tests/deploy/deployment.sh SOURCE_DIR QBEX_BINARY
#
# The web servers run as private instances on free ports of 127.0.0.1, never through
# systemd and never on the machine's own configuration: /etc/apache2, /etc/nginx and
# /etc/php are copied into a work folder, and every system path in the copies and in the
# README's blocks is redirected into it (scripts/lib/private-deployment.sh). Besides the values of the README's
# first block, the test changes only what keeps the copies off the machine's ports 80 and
# 443 (an empty ports.conf, no default nginx site). Package installation and service
# control in the blocks are stood in for: `apt-get install` checks that scripts/deps.sh
# installed the package; `systemctl restart` (re)starts the private instance.
# Needs root (the web servers' workers run as www-data, as deployed). QBEX_DEPLOY_KEEP=1
# keeps the work folder.
set -euo pipefail

root="${1:?source folder}"
qbex="${2:?qbex binary}"
readme="$root/server/README.md"
check="$root/server/check-deployment.sh"

fail() {
  echo "deployment: FAIL: $*" >&2
  exit 1
}
step() { echo "deployment: $(date +%H:%M:%S) $*"; }

[[ $(id -u) == 0 ]] || fail "needs root: the deployed web servers run their workers as www-data"
[[ -x $qbex ]] || fail "no program at $qbex: build it first"

# shellcheck source=../../scripts/lib/private-deployment.sh
source "$root/scripts/lib/private-deployment.sh"
php_version="$(pd_php_version "$readme")"
[[ -n $php_version ]] || fail "server/README.md sets no PHP_VERSION"
missing=()
for tool in apache2ctl a2enmod nginx "php-fpm$php_version" php curl openssl python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -d /etc/php/$php_version/apache2 ]] || missing+=("mod_php (/etc/php/$php_version/apache2)")
[[ ${#missing[@]} == 0 ]] || fail "missing: ${missing[*]}: run scripts/deps.sh (apache2, libapache2-mod-php, nginx, php-fpm)"

work="$(mktemp -d /tmp/qbex-deploy.XXXXXX)"
# The web servers' workers (www-data) must reach the storage folders below.
chmod 0755 "$work"
stoppers=()
cleanup() {
  local stopper
  for stopper in "${stoppers[@]}"; do eval "$stopper" >/dev/null 2>&1 || true; done
  if [[ ${QBEX_DEPLOY_KEEP:-0} == 1 ]]; then echo "deployment: work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A free port below the range the kernel hands out to outgoing connections: while an
# instance restarts, a connection of a test running beside this one could otherwise take
# its port as its own end.
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, max(10001, low))
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    break
PY
}

block() { pd_block "$readme" "$1" || fail "server/README.md has no block qbex-deploy=$1"; }
prepare_system() { pd_prepare_system "$1" "$php_version"; }
stand_ins() { pd_stand_ins "$1" "$php_version" deployment; }

# deploy NAME BLOCK...: runs the README's settings, storage and the given blocks in one
# shell, as an administrator would, on a private system of its own. Sets the globals
# sys, storage, port, tls_port.
deploy() {
  local name="$1"; shift
  sys="$work/$name/sys"
  storage="$work/$name/storage"
  port="$(free_port)"
  tls_port="$(free_port)"
  prepare_system "$sys"
  stoppers+=("kill \$(cat $sys/run/nginx.pid)" "kill \$(cat $sys/run/php/php$php_version-fpm.pid)"
    "kill \$(cat $sys/run/apache2/apache2.pid)")
  local script="$work/$name/deploy.sh" blockname
  {
    echo 'set -e'
    stand_ins "$sys"
    block settings | sed -E \
      -e "s#^QBEX_DIR=[^ ]*#QBEX_DIR=$root#" \
      -e "s#^QBEX_STORAGE=[^ ]*#QBEX_STORAGE=$storage#" \
      -e "s#^QBEX_NAME=[^ ]*#QBEX_NAME=localhost#" \
      -e "s#^QBEX_LISTEN=[^ ]*#QBEX_LISTEN=127.0.0.1:$port#" \
      -e "s#^QBEX_TLS_LISTEN=[^ ]*#QBEX_TLS_LISTEN=127.0.0.1:$tls_port#" | sed -E -f "$sys/private.sed"
    for blockname in storage "$@"; do
      echo "echo '--- README block $blockname'"
      block "$blockname" | sed -E -f "$sys/private.sed"
    done
  } >"$script"
  step "$name: running the README's blocks: settings storage $*"
  bash "$script" >"$work/$name/deploy.log" 2>&1 || {
    tail -n 40 "$work/$name/deploy.log" >&2
    tail -n 20 "$sys"/log/apache2/error.log "$sys"/log/nginx/error.log "$sys"/log/php*-fpm.log 2>/dev/null >&2 || true
    fail "$name: the README's blocks failed (log above)"
  }
}

# upload NAME URL [ENV...]: uploads the test files with the real program, headless, the way
# bench/run.sh runs it, and compares what the deployment stored byte for byte.
upload() {
  local name="$1" url="$2"; shift 2
  local home="$work/$name/home-$RANDOM"
  mkdir -p "$home/config/KOLV" "$home/data/Qbex" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$home/config/KOLV/Tavrenholt File Upload Utility.conf" <<EOF
[Settings]
Server%20hostname=$url
List%20of%20hostnames=$url;
Remove%20successful%20from%20the%20queue=0
Automatically%20start%20upload=1
Automatically%20adjust%20block%20size=1
Automatically%20close%20the%20application=1
Enable%20logging=1
EOF
  python3 "$root/bench/make_queue.py" files "$home/data/Qbex/queue.dat" "$files"/*
  local status=0
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$@" \
    timeout --signal=TERM --kill-after=10 90 "$qbex" >"$home/qbex.log" 2>&1 || status=$?
  if [[ $status != 0 ]]; then
    tail -n 20 "$home/qbex.log" "$home/data/Qbex/applog.txt" >&2 2>/dev/null || true
    fail "$name: qbex ended with status $status while uploading to $url (124: it did not finish within 90 s)"
  fi
  python3 "$root/bench/lib/verify_storage.py" "$storage" "$files" "$(ls "$files" | wc -l)" ||
    fail "$name: what the deployment stored differs from the files qbex uploaded"
  step "$name: qbex uploaded $(ls "$files" | wc -l) files through $url; stored byte for byte"
  find "$storage" -mindepth 1 -delete
}

# expect_check NAME URL STATUS PATTERN...: runs server/check-deployment.sh; its exit status
# must be STATUS and its report must hold every PATTERN (extended regular expressions).
expect_check() {
  local name="$1" url="$2" expected="$3"; shift 3
  local report="$work/$name/check-$RANDOM.txt" status=0
  step "$name: server/check-deployment.sh ${check_args[*]} $url"
  "$check" "${check_args[@]}" "$url" >"$report" 2>&1 || status=$?
  sed 's/^/    /' "$report"
  [[ $status == "$expected" ]] || fail "$name: check-deployment.sh exited with $status, expected $expected"
  local pattern
  for pattern in "$@"; do
    grep -Eq -- "$pattern" "$report" || fail "$name: the check's report lacks /$pattern/"
  done
  # .partials-swept is the server's own note of when it last looked for stale partial
  # uploads, not a file of the check's.
  [[ -z $(find "$storage" -mindepth 1 ! -name .partials-swept -print -quit) ]] ||
    fail "$name: the check left files in the storage folder"
}

check_args=()

# authentication NAME URL: the web server now authenticates (alice and bob): the check is
# asked for credentials and passes with them, and bob cannot write into alice's upload.
authentication() {
  local name="$1" url="$2" script="$2/intranet/documents/zem_handle.php" answer fileid
  check_args=()
  expect_check "$name" "$url" 1 "HTTP 401: the server demands credentials .*run the check with --user"
  check_args=(--user alice:alice-secret --block 100000)
  expect_check "$name" "$url" 0 "^check-deployment: passed with blocks of 100000 bytes"
  check_args=()
  answer="$(curl -sS -u alice:alice-secret -F filename=alice.txt -F filesize=5 -F command=SET_FILE_INIT "$script")"
  fileid="$(sed -n 's/.*<span id="fileid">\([0-9]*\)<.*/\1/p' <<<"$answer")"
  [[ -n $fileid ]] || fail "$name: alice's SET_FILE_INIT failed: $answer"
  answer="$(printf 'bob!!' | curl -sS -u bob:bob-secret -F 'body=@-;filename=1l' -F bodylen=5 -F "fileid=$fileid" \
    -F startbyte=0 -F command=SET_FILE_SEND "$script")"
  grep -q 'belongs to another user' <<<"$answer" || fail "$name: bob's block for alice's upload was not refused: $answer"
  answer="$(printf 'alice' | curl -sS -u alice:alice-secret -F 'body=@-;filename=1l' -F bodylen=5 -F "fileid=$fileid" \
    -F startbyte=0 -F command=SET_FILE_SEND "$script")"
  grep -q '<span id="result">success<' <<<"$answer" || fail "$name: alice's block was refused: $answer"
  [[ $(cat "$storage/$fileid.data") == alice ]] || fail "$name: alice's upload does not hold her block"
  step "$name: behind authentication, bob's block for alice's upload is refused"
  find "$storage" -mindepth 1 -delete
}

# users FILE: the test's two users, made as the README says, without asking for passwords.
users() {
  htpasswd -b -c -B "$1" alice alice-secret >/dev/null 2>&1
  htpasswd -b -B "$1" bob bob-secret >/dev/null 2>&1
}

# as_admin COMMANDS: what an administrator does to the current deployment after a change.
as_admin() {
  bash -c "set -e; $(stand_ins "$sys"); QBEX_PORT=$port; $1" >>"$work/admin.log" 2>&1 || {
    tail -n 20 "$work/admin.log" >&2
    fail "could not: $1"
  }
}

# ---- The files to upload ----
files="$work/files"
mkdir -p "$files"
: >"$files/empty.bin"
printf 'qbex' >"$files/four.txt"
head -c 3000000 /dev/urandom >"$files/random-3MB.bin"

# ---- Apache with mod_php, and its HTTPS site ----
deploy apache-modphp apache-modphp certificate apache-https
export SSL_CERT_FILE="$sys/etc/ssl/certs/qbex.pem"
expect_check apache-modphp "http://127.0.0.1:$port" 0 "^ok: SET_FILE_SEND of a block of 67108864 bytes" \
  "announces blocks of up to 209707008 bytes"
expect_check apache-modphp "https://localhost:$tls_port" 0 "^check-deployment: passed"
upload apache-modphp "http://127.0.0.1:$port"
unset SSL_CERT_FILE
expect_check apache-modphp "https://localhost:$tls_port" 1 "certificate is not trusted"

# The README's authentication inside the site's VirtualHost.
users "$sys/etc/apache2/qbex.htpasswd"
site="$sys/etc/apache2/sites-available/qbex.conf"
block apache-auth | sed -E -f "$sys/private.sed" >"$work/apache-auth.conf"
{ sed '/^<\/VirtualHost>/,$d' "$site"; cat "$work/apache-auth.conf"; echo '</VirtualHost>'; } >"$site.new"
mv "$site.new" "$site"
as_admin "systemctl restart apache2"
authentication apache-modphp "http://127.0.0.1:$port"
sed -i '/<Location "\/intranet\/documents\/zem_handle.php">/,/<\/Location>/d' "$site"

# The ini file in FPM's folder instead of mod_php's: PHP's defaults stay.
mv "$sys/etc/php/$php_version/apache2/conf.d/99-qbex.ini" "$sys/etc/php/$php_version/fpm/conf.d/"
as_admin "systemctl restart apache2"
expect_check apache-modphp "http://127.0.0.1:$port" 1 "announces blocks of at most 2097152 bytes" \
  "post_max_size 8M is below a request with a block of 67108864 bytes and the other fields: raise post_max_size"
# And Apache's own body limit below a block.
sed -i 's/LimitRequestBody 209715200/LimitRequestBody 1048576/' "$sys/etc/apache2/sites-available/qbex.conf"
mv "$sys/etc/php/$php_version/fpm/conf.d/99-qbex.ini" "$sys/etc/php/$php_version/apache2/conf.d/"
as_admin "systemctl restart apache2"
expect_check apache-modphp "http://127.0.0.1:$port" 1 "HTTP 413: Apache refuses a request with a block of 67108864 bytes and the other fields: raise LimitRequestBody"
as_admin "apache2ctl stop"

# ---- Apache with PHP-FPM, and its HTTPS site ----
deploy apache-fpm php-fpm apache-fpm certificate apache-https
expect_check apache-fpm "http://127.0.0.1:$port" 0 "^check-deployment: passed"
SSL_CERT_FILE="$sys/etc/ssl/certs/qbex.pem" expect_check apache-fpm "https://localhost:$tls_port" 0 \
  "^check-deployment: passed"
upload apache-fpm "http://127.0.0.1:$port"
# Without the proxy handler Apache sends the script's source.
as_admin "a2dismod -q -f proxy_fcgi; systemctl restart apache2"
expect_check apache-fpm "http://127.0.0.1:$port" 1 "sends the script's source instead of running it"
as_admin "apache2ctl stop; stop_pid $sys/run/php/php$php_version-fpm.pid"

# ---- nginx with PHP-FPM, and its HTTPS site ----
deploy nginx-fpm php-fpm nginx-fpm certificate nginx-https
export SSL_CERT_FILE="$sys/etc/ssl/certs/qbex.pem"
expect_check nginx-fpm "http://127.0.0.1:$port" 0 "^check-deployment: passed" "\\(nginx/"
expect_check nginx-fpm "https://localhost:$tls_port" 0 "^check-deployment: passed"
unset SSL_CERT_FILE
upload nginx-fpm "http://127.0.0.1:$port"

# The README's authentication inside the script's location.
users "$sys/etc/nginx/qbex.htpasswd"
block nginx-auth | sed -E -f "$sys/private.sed" >"$work/nginx-auth.conf"
sed -i "/location = \/intranet\/documents\/zem_handle.php {/r $work/nginx-auth.conf" "$sys/etc/nginx/sites-available/qbex"
as_admin "systemctl restart nginx"
authentication nginx-fpm "http://127.0.0.1:$port"

# nginx's default body limit (1m), and no authentication.
sed -i '/^auth_basic/d' "$sys/etc/nginx/sites-available/qbex"
sed -i 's/client_max_body_size 200m;/client_max_body_size 1m;/' "$sys/etc/nginx/sites-available/qbex"
as_admin "systemctl restart nginx"
expect_check nginx-fpm "http://127.0.0.1:$port" 1 "HTTP 413: nginx refuses a request with a block of 67108864 bytes and the other fields: raise client_max_body_size"
step "all deployments passed"
