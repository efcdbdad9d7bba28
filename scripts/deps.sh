#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Quick and silent when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev qt6-qpa-plugins
  libgumbo-dev libcurl4-openssl-dev php-cli
  # The digest that proves the server's copy (XXH64), and xxhsum to compare it by hand.
  libxxhash-dev xxhash
  python3 openssl
  xvfb imagemagick xauth curl time
  qt6-translations-l10n librsvg2-bin
  desktop-file-utils appstream groff-base mandoc
  dpkg-dev file
  # The desktop's keyring: QtKeychain, and libsecret, which it loads at run time.
  qtkeychain-qt6-dev libsecret-1-0
  # A private session bus for the desktop notification test, and a Secret Service on one
  # for the keyring's tests.
  dbus-daemon gnome-keyring
  # The accessibility bus and its Python reader, for the test that reads the window's
  # accessibility tree as screen readers do.
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # The fuzz targets (fuzz/): clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
  # The deployment test (tests/deploy) runs the reference server under these as private instances.
  apache2 libapache2-mod-php nginx php-fpm
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The web servers' packages would start their services, both on port 80 (nginx's
# installation then fails when Apache holds the port). The tests run private instances
# instead, so the services are kept from starting while the packages are installed.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by qbex scripts/deps.sh for the length of its installation.\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 0755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
