#!/usr/bin/env bash
# Request bodies and the memory budget, and a stop with solves in line, on
# the Release server (large_bodies.py): 100 clients at once posting a 25 MB
# program each and reading its answer (the answer repeats the program), with
# the resident memory before, at its peak (VmHWM) and after against the
# process's 2 GiB budget; then, on a fresh server, every solver slot busy
# with a long fit and 8 more in line, SIGTERM, and the seconds from the
# signal to the answers of those in line and of those running (cancelled at
# the 8 s stop deadline). The log checks: each request that was taken in has
# its answer line, and every 503 refusal of the bodies is logged. Traffic goes
# to 127.0.0.1 only; a run takes under a minute. CLIENTS and MIB change the
# first load.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup python3 curl

CLIENTS="${CLIENTS:-100}"
MIB="${MIB:-25}"
source bench/http/server.sh

status_kb() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$SERVER_PID/status"; }

varkolin_bench_start_server "$WORK/bodies"
before=$(status_kb VmRSS)
code=0
/usr/bin/python3 bench/http/large_bodies.py bodies --port "$PORT" --clients "$CLIENTS" --mib "$MIB" || code=1
sleep 2
after=$(status_kb VmRSS)
peak=$(status_kb VmHWM)
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" || code=1
SERVER_PID=""
daily=$(cat "$WORK"/bodies/varkolin-*.log)
awk -v a="$before" -v p="$peak" -v b="$after" 'BEGIN {
  printf "Resident memory: %.1f MB before, %.1f MB at the peak, %.1f MB after (budget 2048 MiB = %.1f MB)\n",
    a / 1024, p / 1024, b / 1024, 2048 * 1.048576 }'
printf 'Log: %d "-->", %d "<--" (%d with 200, %d with 503), %d answers not delivered, %d bodies refused, %d answers refused with their request number\n' \
  "$(grep -c -- '--> POST /api/solve' <<<"$daily" || true)" \
  "$(grep -c -- '<-- POST /api/solve' <<<"$daily" || true)" \
  "$(grep -c -- '<-- POST /api/solve Status 200' <<<"$daily" || true)" \
  "$(grep -c -- '<-- POST /api/solve Status 503' <<<"$daily" || true)" \
  "$(grep -c 'Answer not delivered on req-' <<<"$daily" || true)" \
  "$(grep -c 'Refused POST /api/solve with status 503: The request body would need' <<<"$daily" || true)" \
  "$(grep -cE 'Refused POST /api/solve with status 503: The answer would need .*\[req-[0-9]+\]$' <<<"$daily" || true)"

varkolin_bench_start_server "$WORK/stop"
/usr/bin/python3 bench/http/large_bodies.py stop --port "$PORT" --pid "$SERVER_PID" --logs "$WORK/stop" || code=1
wait "$SERVER_PID" || code=1
SERVER_PID=""
printf 'Log of the stop: %d cancelled before their solve began, %d cancelled running\n' \
  "$(cat "$WORK"/stop/varkolin-*.log | grep -c 'before its solve began' || true)" \
  "$(cat "$WORK"/stop/varkolin-*.log | grep -cE 'Cancelled on req-[0-9]+ for ' || true)"
reports=$(cat "$WORK"/*.out | grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' || true)
echo "Sanitizer reports in the servers' output: $reports"
((reports == 0)) || code=1
exit "$code"
