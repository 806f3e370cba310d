#!/usr/bin/env bash
# Held request bodies and unread answers against the process's 2 GiB memory
# budget, on the Release server (held_bodies.py): BODIES connections each
# holding a body of BODY_BYTES unfinished, then ANSWERS posts of ANSWER_MIB
# MiB whose answers are not read (the other way round with ANSWERS_FIRST=1),
# with small solves beside each load checked against their known solutions;
# the resident memory after each step, and the refusals the log holds.
# Traffic goes to 127.0.0.1 only; a run takes a few minutes at most.
# VARKOLIN_BIN picks the server.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup python3 curl

BODIES="${BODIES:-3000}"
BODY_BYTES="${BODY_BYTES:-1048575}"
ANSWERS="${ANSWERS:-85}"
ANSWER_MIB="${ANSWER_MIB:-25}"
source bench/http/server.sh

varkolin_bench_start_server "$WORK/held"
code=0
/usr/bin/python3 bench/http/held_bodies.py --port "$PORT" --pid "$SERVER_PID" --bodies "$BODIES" \
  --body-bytes "$BODY_BYTES" --answers "$ANSWERS" --answer-mib "$ANSWER_MIB" \
  ${ANSWERS_FIRST:+--answers-first} || code=1
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" || code=1
SERVER_PID=""
daily=$(cat "$WORK"/held/varkolin-*.log)
# Refusals beyond the log's rate cap are counted, not logged one by one.
printf 'Log: %d bodies refused 503, %d answers refused 503, %d refusals counted but not logged one by one, %d "<--" with 200\n' \
  "$(grep -c 'Refused POST /api/solve with status 503: The request body would need' <<<"$daily" || true)" \
  "$(grep -c 'Refused POST /api/solve with status 503: The answer would need' <<<"$daily" || true)" \
  "$(grep -oE '[0-9]+ refused requests were not logged' <<<"$daily" | awk '{n += $1} END {print n + 0}')" \
  "$(grep -c -- '<-- POST /api/solve Status 200' <<<"$daily" || true)"
exit "$code"
