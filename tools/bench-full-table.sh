#!/usr/bin/env bash
# `make bench`, full lock table: how long 600110 (protocol level) takes while
# the lock-handle table is full and 40 clients keep asking for handles.
#   tools/bench-full-table.sh [BUILD_DIR]     (default build-bench)
# BUILD_DIR/bin must hold QlRDBS, qlreg and qlbench.
#
# The server runs headless in an installation of its own (registry and
# installation folder in a temporary folder, a free port). One qlbench run
# fills the table: 32,768 shared locks through 300110, every handle number in
# use. Then 40 connections send 300110 for FULLTABLE_SECONDS (default 10):
# each is refused with 0x9001 and its connection closed, and qlbench opens it
# again at once. Meanwhile one connection times 600110. Last line:
#   fulltable p99=<us> target=10000us
# and the exit code is 1 when p99 is above the target or any 600110 request
# was lost.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin=$build/bin
seconds=${FULLTABLE_SECONDS:-10}
target_us=10000
for program in QlRDBS qlreg qlbench; do
  [ -x "$bin/$program" ] || { echo "bench-full-table: $bin/$program is not built" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ql-fulltable.XXXXXX")
server_pid=""
hammer_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$hammer_pid" ]; then kill "$hammer_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$hammer_pid" ]; then wait "$hammer_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "bench-full-table: $*" >&2
  exit 1
}

le32() {
  printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) \
    $((($1 >> 24) & 255))
}
# A zero-terminated text field of the given width.
text() {
  local hex
  hex=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  printf '%s%0*d' "$hex" $(($2 * 2 - ${#hex})) 0
}
# 300110: data-source name, mode 0 (shared).
handle_new=$(le32 300110)$(text FULL 36)$(le32 0)

# --- The server -------------------------------------------------------------
export VANDRO_REGISTRY=$tmp/registry
mkdir -p "$VANDRO_REGISTRY" "$tmp/app"
port=$("$bin/qlbench" --free-port)
"$bin/qlreg" add 'HKLM\Software\Tavik\Vandro SE Server\1.0.0.0' /v AppPath /t REG_SZ \
  /d "$tmp/app/" /f >/dev/null
"$bin/qlreg" add 'HKCU\Software\Tavik\VandroSE\Client\Common' /v SRVPORT /t REG_DWORD \
  /d "$port" /f >/dev/null
"$bin/QlRDBS" --headless -s >"$tmp/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  if "$bin/qlbench" --port "$port" --requests 1 --timeout 1000 >/dev/null 2>&1; then break; fi
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.out" >&2; fail "the server ended"; }
  sleep 0.05
done

# --- Filling the table ------------------------------------------------------
fill=$("$bin/qlbench" --csv --port "$port" --conns 8 --requests 32768 --body-hex "$handle_new" \
  --label fill) || fail "filling the table failed"
IFS=, read -r _ _ _ answered errors _ <<<"$fill"
[ "$answered" = 32768 ] && [ "$errors" = 0 ] ||
  fail "the table did not fill: $fill"
check=$("$bin/qlbench" --csv --port "$port" --requests 1 --body-hex "$handle_new" --label check)
IFS=, read -r _ _ _ _ errors _ _ _ _ _ _ _ _ status <<<"$check"
[ "$errors" = 1 ] && [ "$status" = 0x9001 ] || fail "a full table did not answer 0x9001: $check"
echo "fulltable: 32768 handles in use; a further 300110 is refused with 0x9001"

# --- Measuring --------------------------------------------------------------
"$bin/qlbench" --csv --port "$port" --conns 40 --seconds $((seconds + 2)) \
  --body-hex "$handle_new" --label refused >"$tmp/hammer.csv" 2>&1 &
hammer_pid=$!
sleep 1
line=$("$bin/qlbench" --csv --port "$port" --conns 1 --seconds "$seconds" --label 600110) ||
  fail "timing 600110 failed"
wait "$hammer_pid" || true
hammer_pid=""
IFS=, read -r _ _ requests _ errors closed timeouts _ rps p50 p90 p99 max _ <<<"$line"
IFS=, read -r _ _ hrequests _ herrors _ <<<"$(tail -1 "$tmp/hammer.csv")"
echo "fulltable 600110 p50=${p50}us p90=${p90}us p99=${p99}us max=${max}us rps=$rps" \
  "requests=$requests errors=$errors closed=$closed timeouts=$timeouts"
echo "fulltable 300110 from 40 connections: $hrequests requests, $herrors refused"
echo "fulltable p99=${p99}us target=${target_us}us"
[ "$errors" = 0 ] && [ "$closed" = 0 ] && [ "$timeouts" = 0 ] || fail "600110 requests were lost"
awk -v p="$p99" -v t="$target_us" 'BEGIN { exit !(p <= t) }' || fail "p99 above the target"
