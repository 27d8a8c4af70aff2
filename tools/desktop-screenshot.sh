#!/usr/bin/env bash
# Takes docs/desktop-console.png: the desktop console of a freshly built
# QlRDBS, service running and one client served, on a virtual display with
# the Japanese font the tests use. Installs what it needs for the picture
# (install-deps.sh screenshot); the tests do not need those tools.
#   tools/desktop-screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./tools/install-deps.sh screenshot
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j2 --target QlRDBS qlreg qlping >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export VANDRO_REGISTRY=$work/registry HOME=$work XDG_CONFIG_HOME=$work/.config
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 LANG=C.UTF-8
mkdir -p "$work/app"
qlreg=$build/bin/qlreg
port=$(( 20000 + RANDOM % 20000 ))
"$qlreg" add 'HKLM\Software\Tavik\Vandro SE Server\1.0.0.0' /v AppPath /d "$work/app/" /f >/dev/null
"$qlreg" add 'HKCU\Software\Tavik\VandroSE\Client\Common' /v SRVPORT /t REG_DWORD /d "$port" /f >/dev/null
"$qlreg" add 'HKCU\Software\Tavik\VandroSE\Client\Startup' /ve /d 1 /f >/dev/null  # no splash

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")

QLRDBS_DESKTOP_PROBE=$work/probe.txt "$build/bin/QlRDBS" -s >"$work/server.log" 2>&1 &
pids+=($!)
server=$!
for _ in $(seq 300); do
  grep -q '^state=.*稼動中' "$work/probe.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q '^state=.*稼動中' "$work/probe.txt" || { cat "$work/server.log"; exit 1; }
"$build/bin/qlping" "$port" 3 1 >/dev/null
# Until the pane shows the client's lines (moved every 500 ms).
for _ in $(seq 50); do
  [ "$(grep -c '^pane=' "$work/probe.txt")" -ge 8 ] && break
  sleep 0.1
done
window=$(xdotool search --onlyvisible --pid "$server" | head -n 1)
import -window "$window" docs/desktop-console.png
echo "docs/desktop-console.png: $(identify -format '%wx%h' docs/desktop-console.png)"
