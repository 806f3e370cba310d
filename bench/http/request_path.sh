#!/usr/bin/env bash
# The request path of the Release server: LEQ n = 50, 200, 1000 and Misra1a
# over one keep-alive connection, bursts of 2,000 programs of 28 KB and
# 61 KB (rate per byte, resident memory 2 s later against idle), and the
# idle server's CPU time and context switches over IDLE_SECONDS (default 60).
# Traffic goes to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/../.."
PORT_WANTED="${PORT:-}"
source bench/http/server.sh
varkolin_bench_start_server
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/http/request_path.py "$PORT" "$SERVER_PID" "${IDLE_SECONDS:-60}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
