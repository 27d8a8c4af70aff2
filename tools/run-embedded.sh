#!/usr/bin/env bash
# `make run`: an embedded default installation under ./var and the server
# running headless with the service started, until Ctrl-C.
#   registry      ./var/registry   (VANDRO_REGISTRY)
#   installation  ./var/app/       (HKLM ...\Vandro SE Server\1.0.0.0 AppPath)
# On its first start the server writes SRVPORT 4000, TBL_LEVEL 1 and
# PUB_PATH = the installation folder, and keeps its definitions in
# ./var/app/ZIRURE/ and its debug log in ./var/app/log/.
# The exit code is the server's: 0 after an orderly stop by Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$PWD/var
export VANDRO_REGISTRY=$root/registry
# The registry holds user records: private, however it came to exist.
mkdir -p "$root/app"
mkdir -p -m 700 "$VANDRO_REGISTRY"
chmod 700 "$VANDRO_REGISTRY"
qlreg=$build/bin/qlreg
key='HKLM\Software\Tavik\Vandro SE Server\1.0.0.0'
if ! "$qlreg" query "$key" /v AppPath >/dev/null 2>&1; then
  "$qlreg" add "$key" /v AppPath /t REG_SZ /d "$root/app/" /f >/dev/null
fi
hex=$("$qlreg" query 'HKCU\Software\Tavik\VandroSE\Client\Common' /v SRVPORT 2>/dev/null \
  | awk '/SRVPORT/ {print $NF}' || true)
port=4000
if [[ $hex =~ ^0x[0-9a-fA-F]+$ ]] && (( hex != 0 )); then port=$((hex)); fi
echo "Registry: $VANDRO_REGISTRY   Installation: $root/app/   Port: $port"
echo "Stop with Ctrl-C."
# Ctrl-C signals the terminal's foreground process group. With job control
# the server runs in a group of its own that holds the terminal, so the
# signal reaches the server alone: make and this script wait for its orderly
# stop and pass its exit code on, instead of dying of the signal themselves.
if [ -t 0 ] && [ -t 2 ]; then set -m; fi
status=0
"$build/bin/QlRDBS" --headless -s </dev/null || status=$?
exit $status
