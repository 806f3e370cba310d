#!/usr/bin/env bash
# Builds the Release tree with the benchmark programs and runs them. Peer
# libraries that some benchmarks compare against (muParser, Eigen, MINPACK) are bench-only:
# installed here when missing, never needed by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
varkolin_setup libmuparser-dev libeigen3-dev libcminpack-dev

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF
cmake --build build/release

filter="${1:-}"
for exe in build/release/bench/*_bench build/release/bench/throughput_*; do
  [[ -x "$exe" ]] || continue
  if [[ -n "$filter" && "$exe" != *"$filter"* ]]; then continue; fi
  echo "== $(basename "$exe")"
  "$exe"
done
