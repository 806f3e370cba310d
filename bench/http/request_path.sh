#!/usr/bin/env bash
# The request path of the Release server beside peers that do the same work
# in process, interleaved in one run: LEQ n = 50, 200, 1000 against a
# reader + Eigen's PartialPivLU, Misra1a from both starts against MINPACK's
# lmdif and lmder and scipy's least_squares; bursts of 2,000 programs of
# 28 KB and 61 KB (rate per byte, resident memory 2 s later against idle);
# the idle server's CPU time and context switches over IDLE_SECONDS
# (default 60). Eigen, cminpack and scipy are bench-only: installed here
# when missing. Traffic goes to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
varkolin_setup libeigen3-dev libcminpack-dev python3-scipy
PORT_WANTED="${PORT:-}"
source bench/http/server.sh
# The peer is built with the server's flags, in the same Release tree.
PEER_DIR="${BUILD_DIR:-build/release}"
cmake -S . -B "$PEER_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$PEER_DIR" --target request_path_peer
varkolin_bench_start_server
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 bench/http/request_path.py "$PORT" "$SERVER_PID" "$PEER_DIR/bench/request_path_peer" \
  "${IDLE_SECONDS:-60}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
