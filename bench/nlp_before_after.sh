#!/usr/bin/env bash
# Two or more server builds side by side on the optimisation sets that a
# change to an engine's step or stopping rules touches (bench/hs/
# nlp_before_after.py: the quadratic programs with many linear inequalities
# at every size, the Hock-Schittkowski problems, each engine forced and the
# default chain), every answer judged against the program's known optimum,
# every changed answer listed, and the time of the chain and of forced GR.
#
#   bench/nlp_before_after.sh old=path/to/varkolin new=build/release/server/varkolin \
#       [-- --sets qp-small,hs --seeds 1-24 --repeat 5 --tsv out.tsv]
#
# Each build is started on a free port with its logs in a scratch folder and
# stopped at the end. scipy and numpy are bench-only: installed here when
# missing; PYTHON picks the interpreter that has them (default /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/setup.sh
varkolin_setup python3-scipy
PYTHON="${PYTHON:-/usr/bin/python3}"

builds=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
  builds+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift
if [[ ${#builds[@]} -lt 2 ]]; then
  echo "usage: $0 NAME=BINARY NAME=BINARY [...] [-- arguments of nlp_before_after.py]"
  exit 2
fi

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

servers=()
for build in "${builds[@]}"; do
  name="${build%%=*}"
  binary="${build#*=}"
  started=""
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 12000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    VK_SRVR_LOG_DIR="$WORK/$name" "$binary" "$port" </dev/null >"$WORK/$name.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 200); do
      if curl -fs "http://127.0.0.1:$port/ping" >/dev/null 2>&1; then started=1; break; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [[ -n "$started" ]]; then
      PIDS+=("$pid")
      break
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -z "$started" ]]; then
    echo "$name ($binary) did not start"
    exit 1
  fi
  echo "== $name: $binary on port $port"
  servers+=(--server "$name=$port")
done

(cd bench/hs && "$PYTHON" nlp_before_after.py "${servers[@]}" "$@")
