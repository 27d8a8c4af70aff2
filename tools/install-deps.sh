#!/usr/bin/env bash
# Installs the Debian packages a make target needs, only those missing.
#   tools/install-deps.sh [server|desktop|package|test|bench|fuzz|screenshot]
#   (default: test)
# server: the programs (make run, make install); desktop: and the desktop
# console (wxWidgets on GTK, a Japanese font); package: the desktop's and
# what make package builds both packages with (dpkg-shlibdeps); test: and the
# tests (make test), the desktop console's among them on a virtual display
# (Xvfb, xdotool, Xlib); bench: and what `make bench` builds and measures
# against (the benchmark library, Redis); fuzz: what `make fuzz` builds with
# (clang, libFuzzer); screenshot: test's, and what
# tools/desktop-screenshot.sh takes the picture with.
# As root it installs them; otherwise through sudo when there is one; without
# either it prints the one apt-get line to run and fails.
set -euo pipefail
profile=${1:-test}
need=(g++ make cmake)
# The tests also cover the desktop console and the configuration library's
# dialogs (wxWidgets on GTK, a Japanese font) on a virtual display with a key
# typist; the console's close box is sent through Xlib.
desktop=(libwxgtk3.2-dev fonts-ipafont-gothic)
display=(xvfb xauth xdotool libx11-dev)
case "$profile" in
  server) ;;
  desktop) need+=("${desktop[@]}") ;;
  package) need+=("${desktop[@]}" dpkg-dev) ;;
  test) need+=(libgtest-dev libgmock-dev "${desktop[@]}" "${display[@]}") ;;
  bench) need+=(libgtest-dev libgmock-dev libbenchmark-dev redis-server "${desktop[@]}"
                "${display[@]}") ;;
  fuzz) need+=(clang libclang-rt-14-dev) ;;
  screenshot) need+=(libgtest-dev libgmock-dev "${desktop[@]}" "${display[@]}" x11-apps
                     imagemagick) ;;
  *) echo "install-deps.sh: unknown profile '$profile' (known: server, desktop, package, test, bench," \
          "fuzz, screenshot)" >&2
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
