#!/usr/bin/env bash
# Hock-Schittkowski problems (bench/hs/hs_problems.py: the published optima
# with their source) solved by our server, each engine forced and the
# default chain, beside scipy's SLSQP and trust-constr, in one run, judged
# by one rule from the returned point. Prints one row per problem, then the
# wrong successes, the problems SLSQP solves and the chain does not, the
# evaluation and time ratios, and the totals last.
#
# The Release server is built in BUILD_DIR (default build/h-hs-rel), or
# VARKOLIN_BIN names one, and started on a free port with its logs in a
# scratch folder (bench/http/server.sh); hs_compare.py asks it over one
# kept-alive connection. Arguments go to hs_compare.py (--only HS071,HS104;
# --tsv file; --check verifies the transcription alone, without a server).
# scipy is bench-only: installed here when missing. PYTHON picks the
# interpreter that has Debian's scipy (default /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON="${PYTHON:-/usr/bin/python3}"
if ! "$PYTHON" -c 'import scipy' 2>/dev/null; then
  echo "Installing: python3-scipy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends python3-scipy
fi

if [[ " $* " == *" --check "* ]]; then
  cd bench/hs
  exec "$PYTHON" hs_compare.py "$@"
fi

BUILD_DIR="${BUILD_DIR:-build/h-hs-rel}"
source bench/http/server.sh
varkolin_bench_start_server

echo "== ours: $SERVER_BINARY on port $PORT; scipy: $PYTHON"
(cd bench/hs && "$PYTHON" hs_compare.py --port "$PORT" "$@")
