#!/usr/bin/env bash
# How a constrained solve grows with its size: the sphere with one equality
# at n = 10, 50, 100, 200, in a box and without bounds, our server's default
# chain over HTTP (the whole answer, one kept-alive connection) beside
# scipy's SLSQP in process (bench/hs/nlp_scaling.py), taking turns, with the
# time ratio per row; then the quadratic programs with many linear
# inequalities of bench/hs/qp_family.py at n = 20, 40, 60, the same way,
# with each side's growth in n and GR forced.
#
# The Release server is built in BUILD_DIR (default build/h-hs-rel), or
# VARKOLIN_BIN names one, and started on a free port (bench/http/server.sh).
# Arguments go to nlp_scaling.py (--repeat N, --only-qp, --no-gr). scipy is bench-only:
# installed here when missing; PYTHON picks the interpreter that has it
# (default /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON="${PYTHON:-/usr/bin/python3}"
if ! "$PYTHON" -c 'import scipy' 2>/dev/null; then
  echo "Installing: python3-scipy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends python3-scipy
fi

BUILD_DIR="${BUILD_DIR:-build/h-hs-rel}"
source bench/http/server.sh
varkolin_bench_start_server

echo "== ours: $SERVER_BINARY on port $PORT; scipy: $PYTHON"
(cd bench/hs && "$PYTHON" nlp_scaling.py --port "$PORT" "$@")
