#!/usr/bin/env bash
# `make bench`, round trip: the server beside Redis on the same machine, both
# measured by the same client (qlbench) in one run.
#   tools/bench-roundtrip.sh [BUILD_DIR]     (default build-bench)
# BUILD_DIR/bin must hold QlRDBS, qlreg and qlbench.
#
# The server runs headless in an installation of its own (registry and
# installation folder in a temporary folder, a free port), started the way
# `make run` starts it; Redis runs on another free port without persistence.
# Where two CPUs are available both servers are pinned to the first and the
# client to the second, so the client never competes with the server it
# measures. Each figure is a timed run after a warm-up on every connection:
#   600110 (protocol level) and Redis PING, with 1 and with 8 connections, in
#   alternating rounds; the ratios take each side's best round (lowest p50,
#   highest throughput), so that a burst of other work on a shared machine
#   does not decide them;
#   101010 (read a whole view) with 1 and 8 connections, once the server has
#   view services (skipped while it answers their family's unknown-service
#   status 0x7102).
# Last line:
#   roundtrip p50_ratio=<our p50 / Redis p50, 1 connection>
#             rps8_ratio=<our / Redis requests per second, 8 connections>
# ROUNDTRIP_ROUNDS (default 3), ROUNDTRIP_SECONDS (default 2 per run) and
# ROUNDTRIP_WARMUP (default 2000 requests per connection) change the length.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bin=$build/bin
rounds=${ROUNDTRIP_ROUNDS:-3}
seconds=${ROUNDTRIP_SECONDS:-2}
warmup=${ROUNDTRIP_WARMUP:-2000}
for program in QlRDBS qlreg qlbench; do
  [ -x "$bin/$program" ] || { echo "bench-roundtrip: $bin/$program is not built" >&2; exit 1; }
done

./tools/install-deps.sh bench

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ql-roundtrip.XXXXXX")
server_pid=""
redis_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  # SIGTERM is the operator's stop for the headless server: it ends after
  # its orderly stop, a few seconds later.
  if [ -n "$redis_pid" ]; then kill "$redis_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$redis_pid" ]; then wait "$redis_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- CPUs: the servers on one, the client on another -----------------------
cpus=()
if command -v taskset >/dev/null; then
  list=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || list=""
  IFS=, read -ra parts <<<"$list"
  for p in "${parts[@]}"; do
    if [[ $p == *-* ]]; then
      mapfile -t -O ${#cpus[@]} cpus < <(seq "${p%-*}" "${p#*-}")
    else
      cpus+=("$p")
    fi
  done
fi
pin_server=()
pin_client=()
if [ ${#cpus[@]} -ge 2 ]; then
  pin_server=(taskset -c "${cpus[0]}")
  pin_client=(taskset -c "${cpus[1]}")
  placement="servers on CPU ${cpus[0]}, client on CPU ${cpus[1]}"
else
  placement="one CPU: nothing pinned"
fi

fail() {
  echo "bench-roundtrip: $*" >&2
  exit 1
}

# Waits until a qlbench request with these arguments is answered; shows the
# log when the program ends or never answers.
wait_answering() {
  local pid=$1 log=$2
  shift 2
  for _ in $(seq 200); do
    if "$bin/qlbench" "$@" --requests 1 --timeout 1000 >/dev/null 2>&1; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$log" >&2
  fail "no answer to qlbench $* (log above)"
}

# --- The server -------------------------------------------------------------
export VANDRO_REGISTRY=$tmp/registry
mkdir -p "$VANDRO_REGISTRY" "$tmp/app"
port=$("$bin/qlbench" --free-port)
"$bin/qlreg" add 'HKLM\Software\Tavik\Vandro SE Server\1.0.0.0' /v AppPath /t REG_SZ \
  /d "$tmp/app/" /f >/dev/null
"$bin/qlreg" add 'HKCU\Software\Tavik\VandroSE\Client\Common' /v SRVPORT /t REG_DWORD \
  /d "$port" /f >/dev/null
"${pin_server[@]}" "$bin/QlRDBS" --headless -s >"$tmp/server.out" 2>&1 &
server_pid=$!
wait_answering "$server_pid" "$tmp/server.out" --port "$port"

# --- Redis ------------------------------------------------------------------
redis_port=$("$bin/qlbench" --free-port)
"${pin_server[@]}" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" \
  --appendonly no --dir "$tmp" --logfile "$tmp/redis.log" --daemonize no &
redis_pid=$!
wait_answering "$redis_pid" "$tmp/redis.log" --redis --port "$redis_port"

echo "roundtrip: server port $port, redis-server port $redis_port, $placement," \
  "$rounds rounds of ${seconds}s runs after $warmup warm-up requests per connection"
# Other work on the machine shares the CPUs: a single-threaded Redis loses
# more to it than a server with a thread per connection, so say how busy
# the machine was.
echo "roundtrip: load average before the runs $(cut -d' ' -f1-3 /proc/loadavg)"

# --- Measuring --------------------------------------------------------------
# Runs qlbench with --csv on the client CPU; prints the CSV line.
measure() {
  "${pin_client[@]}" "$bin/qlbench" --csv --seconds "$seconds" --warmup "$warmup" "$@" ||
    fail "qlbench $* failed"
}

# Prints one raw figure line from a CSV line; complains about lost requests.
show() {
  local name=$1 csv=$2 conns requests errors closed timeouts rps p50 p90 p99 max status
  IFS=, read -r _ conns requests _ errors closed timeouts _ rps p50 p90 p99 max status <<<"$csv"
  printf 'roundtrip %-14s conns=%s p50=%sus p90=%sus p99=%sus max=%sus rps=%s requests=%s' \
    "$name" "$conns" "$p50" "$p90" "$p99" "$max" "$rps" "$requests"
  printf ' errors=%s closed=%s timeouts=%s\n' "$errors" "$closed" "$timeouts"
  if [ "$errors" != 0 ] || [ "$closed" != 0 ] || [ "$timeouts" != 0 ]; then
    echo "bench-roundtrip: $name with $conns connections lost requests (last status $status)" >&2
    return 1
  fi
}

field() { cut -d, -f"$2" <<<"$1"; }

# The CSV line with the lowest (or highest) value in one field.
lowest() { local f=$1; shift; printf '%s\n' "$@" | sort -t, -k"$f,$f" -g | head -1; }
highest() { local f=$1; shift; printf '%s\n' "$@" | sort -t, -k"$f,$f" -gr | head -1; }

ours1=() redis1=() ours8=() redis8=()
lost=0
for ((round = 1; round <= rounds; round++)); do
  line=$(measure --port "$port" --conns 1)
  show "600110" "$line" || lost=1
  ours1+=("$line")
  line=$(measure --redis --port "$redis_port" --conns 1)
  show "redis-PING" "$line" || lost=1
  redis1+=("$line")
  line=$(measure --port "$port" --conns 8)
  show "600110" "$line" || lost=1
  ours8+=("$line")
  line=$(measure --redis --port "$redis_port" --conns 8)
  show "redis-PING" "$line" || lost=1
  redis8+=("$line")
done
best_ours1=$(lowest 10 "${ours1[@]}")
best_redis1=$(lowest 10 "${redis1[@]}")
best_ours8=$(highest 9 "${ours8[@]}")
best_redis8=$(highest 9 "${redis8[@]}")
echo "roundtrip best: 600110 p50=$(field "$best_ours1" 10)us rps8=$(field "$best_ours8" 9)," \
  "redis PING p50=$(field "$best_redis1" 10)us rps8=$(field "$best_redis8" 9)"

# --- 101010, once the server has view services ------------------------------
le32() {
  printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) \
    $((($1 >> 24) & 255))
}
zeros() { printf "%0$(($1 * 2))d" 0; }
# A zero-terminated text field of the given width.
text() {
  local hex
  hex=$(printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n')
  printf '%s%s' "$hex" "$(zeros $(($2 - ${#hex} / 2)))"
}
# The head of every view request: telid, data source, view, handle or mode.
view_head() { printf '%s%s%s%s' "$(le32 "$1")" "$(text BENCH 33)" "$(text VIEW1 295)" "$(le32 "$2")"; }

view_open() { printf '%s%s%s' "$(view_head 100210 "$1")" "$(le32 0)" "$(le32 0)"; }  # mode; no check
view_write_header() {  # levels 0, group 0, no colours, a short SQL text
  printf '%s%s%s%s%s%s' "$(view_head 103810 0)" "$(zeros 16)" "$(le32 0)" "$(zeros 4096)" \
    "$(zeros 2)" "$(text 'SELECT 1' 9)"
}

probe=$("$bin/qlbench" --port "$port" --csv --requests 1 --body-hex "$(view_head 101010 0)") ||
  true
view_status=$(field "$probe" 14)
if [ "$view_status" = 0x7102 ]; then
  echo "roundtrip 101010: skipped, the server has no view services yet (status 0x7102)"
else
  # A view to read: opened exclusively, its header written, closed (which
  # commits it).
  seed=$("$bin/qlbench" --port "$port" --csv --requests 1 --setup-hex "$(view_open 1)" \
    --setup-hex "$(view_write_header)" --handle-at 332 --body-hex "$(view_head 100310 0)" \
    2>"$tmp/seed.err") || true
  if grep -q 'status 0x7102' "$tmp/seed.err" || [ "$(field "$seed" 14)" = 0x7102 ]; then
    echo "roundtrip 101010: skipped, the server cannot store a view yet (status 0x7102)"
  elif [ "$(field "$seed" 4)" != 1 ] || [ "$(field "$seed" 5)" != 0 ]; then
    echo "bench-roundtrip: storing the view to read failed:" \
      "$(cat "$tmp/seed.err")${seed:+ status $(field "$seed" 14)}" >&2
    lost=1
  else
    read_args=(--port "$port" --setup-hex "$(view_open 0)" --handle-at 332
      --body-hex "$(view_head 101010 0)" --reply-frames 7)
    show "101010" "$(measure "${read_args[@]}" --conns 1)" || lost=1
    show "101010" "$(measure "${read_args[@]}" --conns 8)" || lost=1
  fi
fi

# Memory: the server's resident size with 255 idle sessions, each a thread of
# its own, beside its size with none.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$server_pid/status"; }
rss_before=$(rss_kb)
idle=()
for _ in $(seq 255); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || break
  idle+=("$fd")
done
for _ in $(seq 100); do
  [ "$(threads)" -ge $((${#idle[@]} + 2)) ] && break
  sleep 0.1
done
echo "roundtrip memory: rss_kb=$(rss_kb) with ${#idle[@]} idle sessions ($(threads) threads)," \
  "rss_kb=$rss_before with none"
for fd in "${idle[@]}"; do exec {fd}>&-; done

echo "roundtrip: load average after the runs $(cut -d' ' -f1-3 /proc/loadavg)"
if awk -v n="$(nproc)" '{ exit !($1 > n) }' /proc/loadavg; then
  echo "roundtrip: warning: more runnable work than CPUs; Redis's one thread loses more" \
    "to it than the server's thread per connection, so rps8_ratio flatters the server"
fi
awk -v o1="$(field "$best_ours1" 10)" -v r1="$(field "$best_redis1" 10)" \
  -v o8="$(field "$best_ours8" 9)" -v r8="$(field "$best_redis8" 9)" \
  'BEGIN { printf "roundtrip p50_ratio=%.2f rps8_ratio=%.2f\n", o1 / r1, o8 / r8 }'
exit $lost
