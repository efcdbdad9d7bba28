#!/usr/bin/env bash
# Proves the Debian package on a clean Debian 12: installs it with apt, which must find
# every dependency, and checks that the program answers --version without a display and
# starts on the offscreen platform.
#
#   scripts/package-test.sh             builds the package (scripts/package.sh), makes a
#                                       minimal Debian 12 root with debootstrap (kept in
#                                       /var/tmp) and tests the package inside it; as root
#   scripts/package-test.sh --here DEB  tests DEB on this machine, which should be a fresh
#                                       one (a container or chroot); as root
set -euo pipefail

test_here() {
  local deb version home rc
  deb="$(readlink -f "$1")"
  version="$(dpkg-deb -f "$deb" Version)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Without the recommended packages: what Depends names must be enough to start.
  apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
  echo "installed: $(dpkg-query -W -f='${Package} ${Version}' qbex)"

  local out
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM qbex --version)"
  [ "$out" = "qbex $version" ] || { echo "qbex --version printed '$out'" >&2; return 1; }
  echo "qbex --version: $out"

  # The window on the offscreen platform, in a home of its own: still running when the
  # timeout ends it (124), not ended by a missing library, plugin or crash.
  home="$(mktemp -d)"
  rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    QT_QPA_PLATFORM=offscreen timeout 5 qbex >"$home/out.txt" 2>&1 || rc=$?
  [ "$rc" = 124 ] || { echo "qbex ended with $rc before the timeout:" >&2; cat "$home/out.txt" >&2; return 1; }
  [ -d "$home/data/Qbex" ] || { echo "qbex made no data folder" >&2; return 1; }
  echo "qbex started on the offscreen platform and ran until the timeout"

  local missing=0 file
  for file in /usr/share/applications/org.kolv.qbex.desktop /usr/share/metainfo/org.kolv.qbex.metainfo.xml \
      /usr/share/man/man1/qbex.1.gz /usr/share/icons/hicolor/scalable/apps/org.kolv.qbex.svg; do
    [ -f "$file" ] || { echo "missing: $file" >&2; missing=1; }
  done
  for size in 16 22 24 32 48 64 128 256; do
    file="/usr/share/icons/hicolor/${size}x${size}/apps/org.kolv.qbex.png"
    [ -f "$file" ] || { echo "missing: $file" >&2; missing=1; }
  done
  [ "$missing" = 0 ] && echo "menu entry, AppStream file, manual page and icons installed"
  return "$missing"
}

if [ "${1:-}" = "--here" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --here PACKAGE.deb" >&2; exit 2; }
  test_here "$2"
  exit
fi

[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="$("$root/scripts/package.sh" | tail -n 1)"

pristine=/var/tmp/qbex-clean-root.tar
if [ ! -f "$pristine" ]; then
  command -v debootstrap >/dev/null || { apt-get update -qq; apt-get install -y -qq debootstrap >/dev/null; }
  mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
  [ -n "$mirror" ] || mirror="$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
  made="$(mktemp -d /var/tmp/qbex-clean-root.XXXXXX)"
  debootstrap --variant=minbase bookworm "$made" "${mirror:-http://deb.debian.org/debian}" >/var/tmp/qbex-clean-root.log 2>&1 ||
    { echo "debootstrap failed: /var/tmp/qbex-clean-root.log" >&2; exit 1; }
  tar -C "$made" -cf "$pristine" . && rm -rf "$made"
fi
run="$(mktemp -d /var/tmp/qbex-package-test.XXXXXX)"
trap 'rm -rf "$run"' EXIT
tar -C "$run" -xf "$pristine"
chmod 755 "$run" # apt's download user must reach the root's folders
cp /etc/resolv.conf "$run/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$run/tmp/"
cp "$root/scripts/package-test.sh" "$run/tmp/package-test.sh"
unshare --mount --fork bash -c "mount -t proc proc '$run/proc' && mount --rbind /dev '$run/dev' && \
  mount --rbind /sys '$run/sys' && chroot '$run' bash /tmp/package-test.sh --here '/tmp/$(basename "$deb")'"
echo "package test passed on a clean Debian 12 root: $(basename "$deb")"
