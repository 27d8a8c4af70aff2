#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Runs as root on a fresh Debian 12 machine; elsewhere it uses sudo if it can.
#   install-deps.sh          what the build and the tests need
#   install-deps.sh bench    also what `make bench` measures against (Redis)
#   install-deps.sh screenshot  also what tools/desktop-screenshot.sh needs
set -euo pipefail
need=(g++ make cmake libgtest-dev libgmock-dev libbenchmark-dev)
# The configuration library's dialogs (wxWidgets on GTK, a Japanese font),
# and a virtual display with a key typist for its desktop test.
need+=(libwxgtk3.2-dev fonts-ipafont-gothic xvfb xauth xdotool)
# The desktop console's test: the close box is sent through Xlib.
need+=(libx11-dev)
for group in "$@"; do
  case $group in
    bench) need+=(redis-server) ;;
    screenshot) need+=(x11-apps imagemagick) ;;
    *) echo "install-deps.sh: unknown group '$group' (known: bench, screenshot)" >&2; exit 2 ;;
  esac
done
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
