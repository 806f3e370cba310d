#!/usr/bin/env bash
# HTTP load on the Release server with wrk: GET /ping against POST /api/solve
# with the linear-equation sample, 8 connections for 10 s each. Prints
# requests per second and p50/p99 latency of both, the ratio solve/ping
# (target: at least 0.5) and the resident memory of the idle server after
# start-up (target: under 20 MB). wrk is bench-only: installed here when
# missing. Traffic goes to 127.0.0.1 only; every run is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup wrk

SECONDS_EACH="${SECONDS_EACH:-10}"
CONNECTIONS=8
PORT_WANTED="${PORT:-}"
source bench/http/server.sh
varkolin_bench_start_server

sleep 1
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status")
awk -v kb="$rss_kb" 'BEGIN { printf "Idle resident memory after start-up: %.1f MB (target < 20 MB)\n", kb / 1024 }'

cat >"$WORK/solve.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b"
wrk.headers["Content-Type"] = "text/plain"
LUA

echo "Solve answer to the sample: $(curl -s -H 'Content-Type: text/plain' --data-binary $'a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b' "http://127.0.0.1:$PORT/api/solve" | head -c 120)"

run_wrk() {  # name, then wrk's arguments
  local name="$1"; shift
  wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_EACH}s" --latency "$@" >"$WORK/$name.txt"
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$WORK/$name.txt")
  p50=$(awk '$1 == "50%" {print $2}' "$WORK/$name.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$WORK/$name.txt")
  printf '%-6s %12s req/s   p50 %-9s p99 %-9s\n' "$name" "$rps" "$p50" "$p99"
  if grep -q 'Non-2xx' "$WORK/$name.txt"; then grep 'Non-2xx' "$WORK/$name.txt"; fi
  eval "${name}_rps=$rps"
}

run_wrk ping "http://127.0.0.1:$PORT/ping"
run_wrk solve -s "$WORK/solve.lua" "http://127.0.0.1:$PORT/api/solve"

awk -v s="$solve_rps" -v p="$ping_rps" 'BEGIN { printf "Ratio solve/ping: %.3f (target >= 0.5)\n", s / p }'
