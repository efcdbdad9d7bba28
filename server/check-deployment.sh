#!/usr/bin/env bash
# Checks a deployment of the reference server for real: asks GET_INFO, announces a throw-away
# upload and sends it one block of the largest size the client sends (64 MiB) with the other
# fields of a request, then removes the upload again. Says in plain words which limit stopped
# what, and exits 0 only when everything passed.
#
#   server/check-deployment.sh [--user NAME:PASSWORD] [--block BYTES] BASE_URL
#
# BASE_URL is the address as typed into the client, e.g. https://files.example.com.
# --user        credentials for a server behind HTTP authentication (also $QBEX_CHECK_USER)
# --block       block size to send instead of 67108864
# TLS certificates are verified against the store the client uses: the system's
# (/etc/ssl/certs), or SSL_CERT_FILE / SSL_CERT_DIR when set. Needs bash and curl.
set -uo pipefail

largest_block=67108864
block=$largest_block
user="${QBEX_CHECK_USER:-}"
base=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --user) user="${2-}"; shift ;;
    --block) block="${2-}"; shift ;;
    -h | --help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-deployment: unknown option $1" >&2; exit 2 ;;
    *) base="$1" ;;
  esac
  shift
done
if [[ -z $base || ! $block =~ ^[0-9]+$ ]]; then
  sed -n '7,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
command -v curl >/dev/null || { echo "check-deployment: curl is missing" >&2; exit 2; }
url="${base%/}/intranet/documents/zem_handle.php"

work="$(mktemp -d "${TMPDIR:-/tmp}/qbex-check.XXXXXX")" || exit 2
trap 'rm -rf "$work"' EXIT
problems=0
fileid=""

ok() { echo "ok: $*"; }
problem() { echo "problem: $*"; problems=$((problems + 1)); }
note() { echo "note: $*"; }

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# span NAME: the text of <span id="NAME"> in the last answer, entities of the reference
# server's escaping undone.
span() {
  sed -n "s/.*<span id=\"$1\">\\([^<]*\\)<\\/span>.*/\\1/p" "$work/page" | head -n 1 |
    sed -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&#039;/'"'"'/g; s/&amp;/\&/g'
}

header() {
  sed -n "s/^$1: *//Ip" "$work/headers" | tr -d '\r' | tail -n 1
}

# post FIELD...: one multipart POST as the client sends it; sets status, curl_exit, seconds, sent.
post() {
  local args=(-sS -o "$work/page" -D "$work/headers" -H 'Expect:' --connect-timeout 20 --max-time 1200
    -w '%{http_code} %{time_total} %{size_upload}')
  [[ -n $user ]] && args+=(--user "$user")
  # Named explicitly: the curl program does not read these variables the way the client does.
  [[ -n ${SSL_CERT_FILE:-} ]] && args+=(--cacert "$SSL_CERT_FILE")
  [[ -n ${SSL_CERT_DIR:-} ]] && args+=(--capath "$SSL_CERT_DIR")
  local field
  for field in "$@"; do args+=(-F "$field"); done
  : >"$work/page"
  : >"$work/headers"
  local out
  out="$(curl "${args[@]}" "$url" 2>"$work/curl-error")"
  curl_exit=$?
  read -r status seconds sent <<<"$out"
  status="${status:-000}"
}

web_server() {
  case "$(header Server)" in
    nginx*) echo nginx ;;
    Apache*) echo apache ;;
    *) echo unknown ;;
  esac
}

# Explains a failed request in terms of what to change; WHAT names the request.
explain_failure() {
  local what="$1" block_bytes="${2:-}"
  # Room for the other fields of the request on top of the block, as the limits must leave it.
  local at_least=$((block_bytes + 65536))
  case "$curl_exit" in
    0) ;;
    6) problem "$what: the host name in $base is unknown"; return ;;
    7) problem "$what: nothing answers at $base (connection refused)"; return ;;
    28) problem "$what: no answer within the time limit: a web server or PHP timeout is too short, or the network too slow"; return ;;
    35 | 60 | 77 | 83 | 90 | 91)
      problem "$what: the server's certificate is not trusted ($(head -n 1 "$work/curl-error")). The client trusts the system's store (/etc/ssl/certs: install the issuing CA with update-ca-certificates), or SSL_CERT_FILE / SSL_CERT_DIR"
      return ;;
    52 | 55 | 56)
      if [[ -z $block_bytes ]]; then
        problem "$what: the connection broke off ($(head -n 1 "$work/curl-error"))"
      else
        problem "$what: the server broke off the request with a block of $block_bytes bytes ($(head -n 1 "$work/curl-error")): a web server body limit or timeout (nginx: client_max_body_size, client_body_timeout; Apache: LimitRequestBody, Timeout)"
      fi
      return ;;
    *) problem "$what: curl failed (exit $curl_exit): $(head -n 1 "$work/curl-error")"; return ;;
  esac
  local server
  server="$(web_server)"
  case "$status" in
    200) ;;
    401)
      problem "$what: HTTP 401: the server demands credentials ($(header WWW-Authenticate)): run the check with --user NAME:PASSWORD. The client asks for them in a dialog, so an unattended run with automatic start waits there until someone answers"
      return ;;
    403) problem "$what: HTTP 403: the web server forbids $url (Require / allow rules, file permissions of the checkout for the web server's user)"; return ;;
    404) problem "$what: HTTP 404: no $url: the document root must be server/public of the checkout"; return ;;
    413)
      case "$server" in
        nginx) problem "$what: HTTP 413: nginx refuses a request with a block of $block_bytes bytes and the other fields: raise client_max_body_size (at least $(((at_least + 1048575) / 1048576))m; 200m recommended)" ;;
        apache) problem "$what: HTTP 413: Apache refuses a request with a block of $block_bytes bytes and the other fields: raise LimitRequestBody (at least $at_least; 209715200 recommended)" ;;
        *) problem "$what: HTTP 413: the web server refuses a request with a block of $block_bytes bytes and the other fields: raise its limit (nginx: client_max_body_size, Apache: LimitRequestBody)" ;;
      esac
      return ;;
    502 | 503)
      problem "$what: HTTP $status: the web server got no answer from PHP: is PHP-FPM running, and does the web server use its socket? A pool's request_terminate_timeout, or PHP's max_execution_time, may have ended the script (see PHP-FPM's log)"
      return ;;
    504)
      case "$server" in
        nginx) problem "$what: HTTP 504 after $seconds s: nginx gave up waiting for PHP: raise fastcgi_read_timeout and fastcgi_send_timeout (600s recommended)" ;;
        *) problem "$what: HTTP 504 after $seconds s: the web server gave up waiting for PHP: raise Timeout / ProxyTimeout (Apache) or fastcgi_read_timeout (nginx)" ;;
      esac
      return ;;
    *) problem "$what: HTTP $status: see the web server's error log"; return ;;
  esac
  if grep -q '<?php' "$work/page"; then
    problem "$what: the web server sends the script's source instead of running it: PHP is not enabled for this site (Apache with mod_php: a2enmod php<version>; Apache with PHP-FPM: a2enmod proxy_fcgi setenvif and the site's SetHandler; nginx: the fastcgi_pass location)"
    return
  fi
  local result message
  result="$(span result)"
  message="$(span message)"
  # PHP drops every field of a request over post_max_size, so such an answer echoes no command.
  if [[ -z $result ]]; then
    problem "$what: HTTP 200, but the answer carries no result field: is this the reference server's zem_handle.php?"
    return
  fi
  [[ $result == success ]] && return
  local limit
  if limit="$(sed -n 's/.*(post_max_size is \([^)]*\)).*/\1/p' <<<"$message")" && [[ -n $limit ]]; then
    problem "$what: post_max_size $limit is below a request with a block of $block_bytes bytes and the other fields: raise post_max_size (200M recommended) in the ini file of the PHP that runs the site (mod_php: /etc/php/<version>/apache2/conf.d/, PHP-FPM: /etc/php/<version>/fpm/conf.d/)"
  elif limit="$(sed -n 's/.*(upload_max_filesize is \([^)]*\)).*/\1/p' <<<"$message")" && [[ -n $limit ]]; then
    problem "$what: upload_max_filesize $limit is below the block of $block bytes: raise upload_max_filesize (200M recommended) in the ini file of the PHP that runs the site (mod_php: /etc/php/<version>/apache2/conf.d/, PHP-FPM: /etc/php/<version>/fpm/conf.d/)"
  elif [[ $message == *"max_block_size is"* ]]; then
    problem "$what: $message Raise max_block_size in server/config.php or QBEX_MAX_BLOCK_SIZE"
  else
    problem "$what: the server answered $result: $message"
  fi
}

# ---- GET_INFO ----
post command=GET_INFO
explain_failure "GET_INFO"
if [[ $curl_exit == 0 && $status == 200 && $(span result) == success ]]; then
  software="$(header Server)"
  ok "GET_INFO at $url: server '$(span server_name)', protocol $(span protocol_version)${software:+ ($software)}"
  max_block="$(span max_block_size)"
  if [[ -z $max_block ]]; then
    note "the server does not announce max_block_size; the block below shows what it takes"
  elif ((max_block < largest_block)); then
    problem "the server announces blocks of at most $max_block bytes ($(mib "$max_block")); the client sends blocks of up to $largest_block (64 MiB): raise upload_max_filesize and post_max_size (200M recommended) or the server's max_block_size"
  else
    ok "the server announces blocks of up to $max_block bytes ($(mib "$max_block"))"
  fi
else
  echo "check-deployment: $problems problem(s); nothing more to check while GET_INFO fails"
  exit 1
fi

# ---- SET_FILE_INIT of the throw-away upload ----
post "filename=qbex-deployment-check.bin" "filesize=$block" command=SET_FILE_INIT purpose=deployment-check
explain_failure "SET_FILE_INIT"
if [[ $curl_exit != 0 || $status != 200 || $(span result) != success ]]; then
  echo "check-deployment: $problems problem(s)"
  exit 1
fi
fileid="$(span fileid)"
ok "SET_FILE_INIT of $block bytes: file id $fileid"

# ---- SET_FILE_SEND of one largest block ----
# The bytes do not matter, only their number: a sparse file costs neither time nor disk.
truncate -s "$block" "$work/block" || { echo "check-deployment: cannot write $work/block" >&2; exit 2; }

# The client's field order; the body's file name is the client's kind of number.
post "body=@$work/block;filename=140734799804416l;type=application/octet-stream" "bodylen=$block" \
  "fileid=$fileid" startbyte=0 command=SET_FILE_SEND
explain_failure "SET_FILE_SEND of $block bytes" "$block"
if [[ $curl_exit == 0 && $status == 200 && $(span result) == success ]]; then
  ok "SET_FILE_SEND of a block of $block bytes ($(mib "$block"), a request of $sent bytes) accepted in $seconds s"
fi

# ---- Removing the throw-away upload ----
post "fileid=$fileid" command=REMOVE_CHECK_UPLOAD
if [[ $curl_exit == 0 && $status == 200 && $(span result) == success ]]; then
  ok "the check's upload (file id $fileid) is removed"
else
  problem "the check's upload (file id $fileid) is not removed ($(span message)): remove $fileid.data, $fileid.json and $fileid.check from the storage folder; the next check removes it after an hour"
fi

if ((problems == 0 && block >= largest_block)); then
  echo "check-deployment: passed: the server takes the client's largest block"
  exit 0
elif ((problems == 0)); then
  echo "check-deployment: passed with blocks of $block bytes; the client's blocks reach $largest_block"
  exit 0
fi
echo "check-deployment: $problems problem(s)"
exit 1
