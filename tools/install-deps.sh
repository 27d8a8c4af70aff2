#!/usr/bin/env bash
# Installs the Debian packages a make target needs, only those missing.
#   tools/install-deps.sh [server|test|bench]     (default: test)
# server: the programs (make run, make install, make package); test: and the
# tests (make test); bench: and what `make bench` builds and measures against
# (the benchmark library, Redis); fuzz: what `make fuzz` builds with (clang,
# libFuzzer).
# As root it installs them; otherwise through sudo when there is one; without
# either it prints the one apt-get line to run and fails.
set -euo pipefail
profile=${1:-test}
need=(g++ make cmake)
# The tests also cover the configuration library's dialogs (wxWidgets on GTK,
# a Japanese font) on a virtual display with a key typist.
desktop=(libwxgtk3.2-dev fonts-ipafont-gothic xvfb xauth xdotool)
case "$profile" in
  server) ;;
  test) need+=(libgtest-dev libgmock-dev "${desktop[@]}") ;;
  bench) need+=(libgtest-dev libgmock-dev libbenchmark-dev redis-server "${desktop[@]}") ;;
  fuzz) need+=(clang libclang-rt-14-dev) ;;
  *) echo "install-deps.sh: unknown profile '$profile' (known: server, test, bench, fuzz)" >&2
     exit 2 ;;
esac
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
line="apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root:" >&2
    echo "  $line" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
