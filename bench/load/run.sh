#!/usr/bin/env bash
# Load on the Release server with our own client (load_client.cpp): the mix
# of mix.txt (every program kind, failures, known errors and an empty
# program) over keep-alive connections, each answer checked against the
# form its program gives.
#
#   1. warm-up: 100,000 requests over 64 connections; resident memory
#      "before". The heap in use levels off near 2 MB within the first
#      10,000 requests, but glibc's arenas keep the memory of the busiest
#      moment so far, much of it log lines queued while the log writer
#      sleeps between rounds or waits for a processor, and that high-water
#      mark keeps rising long after: on 8 busy cores, 16-17 MB resident
#      after 10,000 requests, 17.4-17.8 MB after 100,000, 18.1-18.7 MB after
#      260,000. Measured from 10,000 the passes below added 14% of memory
#      the allocator held free; from 100,000 they add 3-4%.
#   2. 8 connections, 20,000 requests, then 64 connections, 100,000 requests,
#      side by side (closed loop: throughput); then 8 and 64 connections
#      offered the same rate, half of what 8 connections reached, 20,000
#      requests each (fairness: with the same work waiting, more connections
#      must not make some requests wait much longer); then the mixed load:
#      8 and 64 connections, 20,000 requests each, with 4 slow clients (each
#      request sent in pieces, each answer read in small bites), 16 idle
#      keep-alive connections (opened again whenever the server closes
#      them) and 2 clients that post a 3,000-unknown linear chain (seconds
#      of solving) and hang up after 0.2 s, all at the same time; resident
#      memory "after", and after each pass, so that a rise that goes on
#      shows as one
#   3. the logs: one job record per solve answered 200 (and one marked
#      cancelled per solve stopped short), every "-->" line with its one
#      "<--" line, as many of them as answers plus the abandoned requests
#      the server took in (each answered 499 in the log); the solver time
#      spent on abandoned requests after their clients left, from the job
#      records' end times and the client's hang-up times, against the
#      solver time of every job record (target under 1%)
#   4. stops in the middle of the mixed load (64 connections and the same
#      slow, idle and abandoning clients) on fresh servers: SIGTERM, SIGINT,
#      SIGHUP (the terminal closed), SIGUSR1 (one of the signals nothing in
#      the server uses), then POST /api/admin/shutdown; exit code 0 and the
#      same log checks
#   5. a kill -9 in the middle of the mixed load and a restart on the same
#      log folder, more load, a stop: the job records are whole lines, none
#      glued to another (at most the one the kill cut is broken), and the
#      daily log of the restarted server pairs every "-->" with its "<--"
#   6. 1,000 requests refused for their Origin: the log keeps at most 60
#      refusal lines a minute and says once that it left the rest out
#   7. a server started under `ulimit -f 512` (512 KiB a file), 20,000
#      requests over 64 connections and a SIGXFSZ sent by hand in the middle:
#      the logs reach the limit within seconds, and the writes that would
#      cross it fail instead of ending the process; every request answered
#      right, exit code 0 after SIGTERM, no file above the limit, no job
#      record cut, and the lost lines said on standard output
#   8. every server's output: no report of AddressSanitizer, LeakSanitizer
#      or UBSan (when VARKOLIN_BIN names a sanitizer build)
#
# Prints requests per second, p50/p99 latency, resident memory and the load
# average, and exits non-zero when a check fails: any socket error or answer
# of the wrong form, memory after more than 10% above before, p99 at 64
# connections more than 5 times that at 8 at the same offered rate. (In the
# closed loop, once 8 connections saturate the solver threads, latency grows
# with the number of connections by queueing alone; that ratio is printed.) Traffic goes to 127.0.0.1 only.
# BUILD_DIR overrides the Release tree (default build/release); VARKOLIN_BIN
# names a server program to use instead of building one. REQUESTS, WARMUP
# and REQUESTS_AT_8 change the number of requests of each pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup curl

REQUESTS="${REQUESTS:-100000}"
WARMUP="${WARMUP:-100000}"
REQUESTS_AT_8="${REQUESTS_AT_8:-20000}"
source bench/http/server.sh

# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I . bench/load/load_client.cpp $(pkg-config --cflags --libs cpp-httplib) \
  -pthread -o "$WORK/load_client"
CLIENT=("$WORK/load_client" --mix bench/load/mix.txt)
# The clients beside the load in the mixed passes.
SIDE=(--slow 4 --idle 16 --abandon 2 --abandon-log "$WORK/abandoned.txt")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits at most 90 s for the server's end and sets CODE to its exit code
# (-1 when it had to be killed).
wait_server() {
  local i
  for i in $(seq 1 900); do
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -KILL "$SERVER_PID"
    wait "$SERVER_PID" 2>/dev/null || true
    CODE=-1
  else
    CODE=0
    wait "$SERVER_PID" || CODE=$?
  fi
  SERVER_PID=""
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVER_PID/status"; }

# Waits at most 60 s until every solve request the daily log took in (the
# abandoned ones too) has its answer line, so that memory is measured with
# nothing left running. Arg: log folder.
wait_answered() {
  local i taken answered
  for i in $(seq 1 600); do
    taken=$(cat "$1"/varkolin-*.log | grep -c -- '--> POST /api/solve' || true)
    answered=$(cat "$1"/varkolin-*.log | grep -c -- '<-- POST /api/solve' || true)
    ((taken == answered)) && return 0
    sleep 0.1
  done
  echo "  $((taken - answered)) solve requests still unanswered after 60 s"
}

count_of() {  # key, COUNTS lines on stdin: the sum of that key
  awk -v key="$1" '/^COUNTS / { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) s += kv[2] } } END { print s + 0 }'
}

p99_of() {  # label, COUNTS lines on stdin
  awk -v label="$1" '/^COUNTS / && $2 == "label=" label { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "p99_ms") print kv[2] } }'
}

# The log checks of one server's life, after its end. Args: log folder,
# solves answered 200 as the client saw them, answers in all, and whether
# the run was cut by a stop (then the server may have answered a few more
# than the client read).
check_logs() {
  local logs="$1" client200="$2" clientAll="$3" stopped="$4"
  local daily="$WORK/daily.txt"
  cat "$logs"/varkolin-*.log | sed 's/^\xEF\xBB\xBF//' >"$daily"
  local jobs cancelled taken answered answered200 answered499 unpaired
  jobs=$(cat "$logs"/job/job-*.json 2>/dev/null | grep -c '"Timestamp"' || true)
  cancelled=$(cat "$logs"/job/job-*.json 2>/dev/null | grep -c '"Cancelled":true' || true)
  taken=$(grep -cE -- '--> POST /api/solve from .*\[req-[0-9]+\]$' "$daily" || true)
  answered=$(grep -cE -- '<-- POST /api/solve Status [0-9]+ .*\[req-[0-9]+\]$' "$daily" || true)
  answered200=$(grep -cE -- '<-- POST /api/solve Status 200 .*\[req-[0-9]+\]$' "$daily" || true)
  answered499=$(grep -cE -- '<-- POST /api/solve Status 499 .*\[req-[0-9]+\]$' "$daily" || true)
  undelivered=$(grep -c 'Answer not delivered on req-' "$daily" || true)
  # Each request number once among the "-->" lines and once among its answer
  # lines: a "<--" line, or the line that says its answer was not delivered.
  unpaired=$(grep -oE -- '(-->|<--) POST /api/solve .*\[req-[0-9]+\]$|Answer not delivered on req-[0-9]+ ' "$daily" |
    awk '$1 == "Answer" { b["[" $5 "]"]++; next }
         { n = $NF; if ($1 == "-->") a[n]++; else b[n]++ } END {
           for (k in a) if (a[k] != 1 || b[k] != 1) u++
           for (k in b) if (!(k in a)) u++
           print u + 0 }')
  printf '  logs: %d "-->", %d "<--" (%d with 200, %d with 499 for clients gone), %d not delivered, %d job records (%d cancelled), %d unpaired\n' \
    "$taken" "$answered" "$answered200" "$answered499" "$undelivered" "$jobs" "$cancelled" "$unpaired"
  ((unpaired == 0)) || fail "$unpaired request numbers without exactly one \"-->\" and one \"<--\" line"
  # A solve whose answer did not reach its client left its record all the same.
  undelivered200=$(grep -cE 'Answer not delivered on req-[0-9]+ \(Status 200,' "$daily" || true)
  ((jobs - cancelled == answered200 + undelivered200)) ||
    fail "$jobs job records ($cancelled cancelled) for $answered200 solves answered 200 and $undelivered200 not delivered"
  ((answered499 <= abandonedSent)) || fail "$answered499 answers 499 for $abandonedSent requests abandoned"
  if [[ "$stopped" == yes ]]; then
    ((answered200 >= client200)) || fail "the client read $client200 answers 200, the log has $answered200"
  else
    ((answered200 == client200)) || fail "the client read $client200 answers 200, the log has $answered200"
    ((answered - answered499 == clientAll)) || fail "the client read $clientAll answers, the log has $((answered - answered499)) besides those of abandoned requests"
  fi
}

# The solver time spent on abandoned requests after their clients left: a
# job record's time is the end of its solve, the abandon log holds each
# request's hang-up time; a request dropped before its solve began has no
# record and cost nothing. Against the solver time of every record. Args:
# log folder, abandon log; prints the figure and answers whether it is
# within 1%.
abandoned_time() {
  python3 - "$1" "$2" <<'PY'
import datetime, glob, json, re, sys
folder, left_file = sys.argv[1], sys.argv[2]
left = {}
for line in open(left_file):
    n, ns = line.split()
    left[n] = int(ns)
total = wasted = 0.0
solved = 0
for path in glob.glob(folder + "/job/job-*.json"):
    for line in open(path, encoding="utf-8-sig", errors="replace"):
        try:
            record = json.loads(line)
        except ValueError:
            continue
        total += record["ElapseMs"]
        m = re.match(r"# abandoned (\S+)", record["Source"])
        if not m or m.group(1) not in left:
            continue
        stamp = record["Timestamp"]
        whole, fraction = stamp[:19], stamp[20:27]
        end = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
        end_ns = int(end.timestamp()) * 10**9 + int(fraction) * 100
        solved += 1
        wasted += max(0, end_ns - left[m.group(1)]) / 1e6
share = 100 * wasted / total if total else 0
print("  abandoned requests: %d hung up, %d solved in part (the rest dropped before their solve), "
      "%.0f ms of solver time after their clients left, %.2f%% of the %.0f ms of all job records (target under 1%%)"
      % (len(left), solved, wasted, share, total))
sys.exit(0 if share < 1 else 1)
PY
}

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# ---- 1 and 2: the main run ----------------------------------------------
varkolin_bench_start_server "$WORK/main"
("${CLIENT[@]}" --port "$PORT" --connections 64 --requests "$WARMUP" --label warm-up || true) | tee "$WORK/counts.txt"
sleep 1
rss_before=$(rss_kb)
("${CLIENT[@]}" --port "$PORT" --connections 8 --requests "$REQUESTS_AT_8" --label c8 || true) | tee -a "$WORK/counts.txt"
rss_c8=$(rss_kb)
("${CLIENT[@]}" --port "$PORT" --connections 64 --requests "$REQUESTS" --label c64 || true) | tee -a "$WORK/counts.txt"
rss_c64=$(rss_kb)
rate=$(awk '/^COUNTS / && $2 == "label=c8" { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "rps") print int(kv[2] / 2) } }' "$WORK/counts.txt")
("${CLIENT[@]}" --port "$PORT" --connections 8 --requests "$REQUESTS_AT_8" --rate "$rate" --label r8 || true) |
  tee -a "$WORK/counts.txt"
rss_r8=$(rss_kb)
("${CLIENT[@]}" --port "$PORT" --connections 64 --requests "$REQUESTS_AT_8" --rate "$rate" --label r64 || true) |
  tee -a "$WORK/counts.txt"
rss_r64=$(rss_kb)
: >"$WORK/abandoned.txt"
("${CLIENT[@]}" --port "$PORT" --connections 8 --requests "$REQUESTS_AT_8" "${SIDE[@]}" --label m8 || true) |
  tee -a "$WORK/counts.txt"
rss_m8=$(rss_kb)
("${CLIENT[@]}" --port "$PORT" --connections 64 --requests "$REQUESTS_AT_8" "${SIDE[@]}" --label m64 || true) |
  tee -a "$WORK/counts.txt"
wait_answered "$WORK/main"
sleep 1
rss_after=$(rss_kb)
echo "Load average after the load: $(cut -d' ' -f1-3 /proc/loadavg)"
kill -TERM "$SERVER_PID"
wait_server
((CODE == 0)) || fail "the server ended with $CODE after SIGTERM"

errors=$(count_of socket_errors <"$WORK/counts.txt")
wrong=$(count_of wrong_form <"$WORK/counts.txt")
((errors == 0)) || fail "$errors socket errors"
((wrong == 0)) || fail "$wrong answers of the wrong form"
p99_8=$(p99_of r8 <"$WORK/counts.txt")
p99_64=$(p99_of r64 <"$WORK/counts.txt")
awk -v a="$(p99_of c8 <"$WORK/counts.txt")" -v b="$(p99_of c64 <"$WORK/counts.txt")" -v r="$rate" 'BEGIN {
  printf "Closed loop, p99 at 64 connections / p99 at 8: %.2f; offered rate for the fairness pass: %d/s\n", b / a, r }'
awk -v a="$rss_before" -v c8="$rss_c8" -v c64="$rss_c64" -v r8="$rss_r8" -v r64="$rss_r64" -v m8="$rss_m8" \
  -v b="$rss_after" 'BEGIN {
  printf "Resident memory: %.1f MB before, %.1f MB after (%+.1f%%, target within 10%%); after c8 %.1f, c64 %.1f, r8 %.1f, r64 %.1f, m8 %.1f MB\n",
    a / 1024, b / 1024, (b - a) * 100 / a, c8 / 1024, c64 / 1024, r8 / 1024, r64 / 1024, m8 / 1024 }'
awk -v a="$p99_8" -v b="$p99_64" 'BEGIN { printf "Same offered rate, p99 at 64 connections / p99 at 8: %.2f (target <= 5)\n", b / a }'
awk -v a="$rss_before" -v b="$rss_after" 'BEGIN { exit !(b <= a * 1.10) }' || fail "resident memory grew by more than 10%"
awk -v a="$p99_8" -v b="$p99_64" 'BEGIN { exit !(b <= 5 * a) }' || fail "p99 at 64 connections above 5 times that at 8"
abandonedSent=$(count_of abandoned <"$WORK/counts.txt")
check_logs "$WORK/main" "$(count_of answered200 <"$WORK/counts.txt")" \
  "$(($(count_of answered200 <"$WORK/counts.txt") + $(count_of answered400 <"$WORK/counts.txt")))" no
abandoned_time "$WORK/main" "$WORK/abandoned.txt" || fail "more than 1% of the solver time went to abandoned requests"

# ---- 4: stops in the middle of a load -------------------------------------
for how in SIGTERM SIGINT SIGHUP SIGUSR1 shutdown; do
  varkolin_bench_start_server "$WORK/stop-$how"
  "${CLIENT[@]}" --port "$PORT" --connections 64 --requests 10000000 "${SIDE[@]}" --label "stop-$how" \
    --until-closed >"$WORK/stop.txt" &
  client=$!
  sleep 3
  if [[ "$how" == SIG* ]]; then
    kill -"${how#SIG}" "$SERVER_PID"
  else
    answer=$(curl -s -m 30 -X POST "http://127.0.0.1:$PORT/api/admin/shutdown" || true)
    [[ "$answer" == '{"status":"ShuttingDown"}' ]] || fail "the shutdown route answered $answer"
  fi
  wait_server
  wait "$client" || true
  cat "$WORK/stop.txt"
  echo "Stop by $how in the middle of the load: exit code $CODE"
  ((CODE == 0)) || fail "the server ended with $CODE after the stop by $how"
  wrong=$(count_of wrong_form <"$WORK/stop.txt")
  ((wrong == 0)) || fail "$wrong answers of the wrong form during the stop by $how"
  abandonedSent=$(count_of abandoned <"$WORK/stop.txt")
  check_logs "$WORK/stop-$how" "$(count_of answered200 <"$WORK/stop.txt")" 0 yes
done

# ---- 5: kill -9 and a restart on the same logs ----------------------------
varkolin_bench_start_server "$WORK/killed"
"${CLIENT[@]}" --port "$PORT" --connections 64 --requests 10000000 "${SIDE[@]}" --label killed \
  --until-closed >"$WORK/killed.txt" &
client=$!
sleep 3
kill -KILL "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
wait "$client" || true
varkolin_bench_start_server "$WORK/killed"
("${CLIENT[@]}" --port "$PORT" --connections 8 --requests 2000 --label restarted || true) | tee "$WORK/restarted.txt"
kill -TERM "$SERVER_PID"
wait_server
((CODE == 0)) || fail "the restarted server ended with $CODE after SIGTERM"
records=$(cat "$WORK/killed"/job/job-*.json | sed 's/^\xEF\xBB\xBF//' | grep -c . || true)
broken=$(cat "$WORK/killed"/job/job-*.json | sed 's/^\xEF\xBB\xBF//' | grep . | grep -cvE '^\{"Timestamp":.*\}$' || true)
glued=$(cat "$WORK/killed"/job/job-*.json | grep -c '{"Timestamp".*{"Timestamp"' || true)
printf 'Kill -9 and restart: %d job record lines, %d broken (the kill may cut one), %d glued\n' \
  "$records" "$broken" "$glued"
((broken <= 1)) || fail "$broken broken job record lines after a kill -9 and a restart"
((glued == 0)) || fail "$glued job record lines hold two records"
# The restarted server's lines: from its start-up line on.
cat "$WORK/killed"/varkolin-*.log |
  awk '/Varkolin Server Initializing/ { n = NR } { l[NR] = $0 } END { for (i = n; i <= NR; i++) print l[i] }' \
    >"$WORK/restarted-daily.txt"
# Only the daily log's pairs are checked here: the job records of both lives
# share the folder.
unpaired=$(grep -oE -- '(-->|<--) POST /api/solve .*\[req-[0-9]+\]$' "$WORK/restarted-daily.txt" |
  awk '{ n = $NF; if ($1 == "-->") a[n]++; else b[n]++ } END {
         for (k in a) if (a[k] != 1 || b[k] != 1) u++
         for (k in b) if (!(k in a)) u++
         print u + 0 }')
((unpaired == 0)) || fail "$unpaired request numbers of the restarted server without their pair of lines"

# ---- 6: a flood of refusals ------------------------------------------------
varkolin_bench_start_server "$WORK/refused"
for _ in $(seq 1 1000); do
  curl -s -o /dev/null -X POST -H 'Origin: http://evil.example' "http://127.0.0.1:$PORT/flood%0Aforged" || true
done
kill -TERM "$SERVER_PID"
wait_server
refusals=$(cat "$WORK/refused"/varkolin-*.log | grep -c 'Refused POST /flood' || true)
notices=$(cat "$WORK/refused"/varkolin-*.log | grep -c 'further refusals are not logged' || true)
forged=$(cat "$WORK/refused"/varkolin-*.log | grep -c '^forged' || true)
printf 'Refusal flood: 1000 refused, %d logged, %d notices, %d forged lines; %d bytes of daily log\n' \
  "$refusals" "$notices" "$forged" "$(cat "$WORK/refused"/varkolin-*.log | wc -c)"
((forged == 0)) || fail "$forged forged lines in the log"
((notices >= 1)) || fail "no line says that refusals were left out"

# ---- 7: log files at the file-size limit ----------------------------------
soft_limit=$(ulimit -S -f)
ulimit -S -f 512
varkolin_bench_start_server "$WORK/fsize"
ulimit -S -f "$soft_limit"
"${CLIENT[@]}" --port "$PORT" --connections 64 --requests "$REQUESTS_AT_8" --label fsize \
  >"$WORK/fsize.txt" &
client=$!
# Once a log write has failed at the limit, so that the signal comes among
# the failing writes (at most 30 s).
for _ in $(seq 1 300); do
  grep -q 'Failed to write log batch' "$WORK/fsize.out" && break
  sleep 0.1
done
# A server the limit ended is gone by now: its exit code is the finding.
kill -XFSZ "$SERVER_PID" 2>/dev/null || true
wait "$client" || true
cat "$WORK/fsize.txt"
kill -TERM "$SERVER_PID" 2>/dev/null || true
wait_server
echo "Logs at the file-size limit: exit code $CODE after SIGTERM"
((CODE == 0)) || fail "the server ended with $CODE under the file-size limit"
errors=$(count_of socket_errors <"$WORK/fsize.txt")
wrong=$(count_of wrong_form <"$WORK/fsize.txt")
answers=$(($(count_of answered200 <"$WORK/fsize.txt") + $(count_of answered400 <"$WORK/fsize.txt")))
((errors == 0)) || fail "$errors socket errors under the file-size limit"
((wrong == 0)) || fail "$wrong answers of the wrong form under the file-size limit"
((answers == REQUESTS_AT_8)) || fail "$answers answers to $REQUESTS_AT_8 requests under the file-size limit"
largest=$(find "$WORK/fsize" -type f -printf '%s\n' | sort -n | tail -1)
records=$(cat "$WORK"/fsize/job/job-*.json | sed 's/^\xEF\xBB\xBF//' | grep -c . || true)
broken=$(cat "$WORK"/fsize/job/job-*.json | sed 's/^\xEF\xBB\xBF//' | grep . | grep -cvE '^\{"Timestamp":.*\}$' || true)
# The message's second line names the error.
reported=$(grep -A1 'Failed to write log batch to ' "$WORK/fsize.out" | grep -c 'File too large' || true)
printf '  %d answers; largest log file %d bytes (limit 524288); %d job records on disk, %d cut; %d failed batches reported\n' \
  "$answers" "$largest" "$records" "$broken" "$reported"
((largest <= 524288)) || fail "a log file of $largest bytes under a limit of 524288"
((broken == 0)) || fail "$broken job records cut at the file-size limit"
((reported > 0)) || fail "no lost log lines reported at the file-size limit"

# ---- 8: sanitizer reports ---------------------------------------------------
reports=$(cat "$WORK"/*.out | grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' || true)
echo "Sanitizer reports in the servers' output: $reports"
((reports == 0)) || fail "$reports sanitizer reports"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "All load checks passed."
