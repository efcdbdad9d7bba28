#!/usr/bin/env bash
# Builds the Debian package in Release into build-package/ and prints its path:
# build-package/qbex_<version>_<architecture>.deb. Extra arguments go to CMake, e.g.
# -DQBEX_HELP_HOST=https://intranet.example.org for the online help's server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build-package"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQBEX_BUILD_TESTS=OFF -DQBEX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/qbex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/qbex_*.deb
