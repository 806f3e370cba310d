#!/usr/bin/env bash
# GET /ping latency of the Release server while other connections misbehave
# or keep it busy (connections.py): idle; 8 and 200 connections dripping
# their request head a byte a second; 1,000 idle connections; a burst of 100
# one-second solves; 256 simultaneous connects. Prints p50/p99/max of each
# side by side with the target (p99 at most 5 times the idle p99, no /ping
# refused), the load average before and after and the cores. The tool is
# Python's standard library only. Traffic goes to 127.0.0.1 only; a run takes
# about a minute and a half.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup python3 curl

PORT_WANTED="${PORT:-}"
source bench/http/server.sh
varkolin_bench_start_server

/usr/bin/python3 bench/http/connections.py --port "$PORT"
