#!/usr/bin/env bash
# The constrained-optimisation benchmark beside scipy.optimize.minimize
# (SLSQP and trust-constr): the same fifteen Hock-Schittkowski problems, two
# starts on a singularity and three constrained fits, from the same starts,
# judged by the same rule (objective within 1e-6 max(1, |f*|) of the
# published optimum, constraints and bounds met to 1e-6). Prints one table
# with, per problem, each side's status, evaluations and microseconds per
# solve, the time ratio ours/SLSQP, the count each solves and the geometric
# mean of the ratios.
#
# Ours runs the engines in the fallback order AL, GR, BA, as a program
# without the NlpSolver hint does; --engine AL, GR or BA forces one. scipy is bench-only: installed here when
# missing, never needed by the tests. BUILD_DIR overrides the Release tree
# (default build/release); PYTHON the interpreter that has Debian's scipy
# (default /usr/bin/python3). How the time grows with the size, over HTTP
# (the sphere, and quadratic programs with many linear inequalities):
# bench/nlp_scaling.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! dpkg -s python3-scipy 2>/dev/null | grep -q '^Status: install ok installed'; then
  echo "Installing: python3-scipy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends python3-scipy
fi

BUILD_DIR="${BUILD_DIR:-build/release}"
PYTHON="${PYTHON:-/usr/bin/python3}"
MODE=(--engine chain)
if [[ "${1:-}" == "--engine" && -n "${2:-}" ]]; then MODE=(--engine "$2"); fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target nlp_bench

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== ours: $BUILD_DIR/bench/nlp_bench ${MODE[*]:-}"
if ! "$BUILD_DIR/bench/nlp_bench" --tsv "${MODE[@]}" --benchmark_color=false >"$work/ours.tsv" 2>"$work/ours.log"; then
  cat "$work/ours.log" >&2
  exit 1
fi
echo "== scipy: $PYTHON bench/nlp_scipy.py"
"$PYTHON" bench/nlp_scipy.py --tsv >"$work/scipy.tsv"

# ours: problem, mode, status, engine, f, evals, us/solve
# scipy: problem, method, status, f, nfev, us/solve
awk -F'\t' '
  FNR == NR { key = $1 "/" $2; ss[key] = $3; sn[key] = $5; st[key] = $6 + 0; next }
  {
    if (!header++) {
      printf "%-14s | %-6s %-6s %7s %10s | %-6s %6s %10s | %-6s %6s %10s | %6s\n",
             "problem", "ours", "engine", "evals", "us/solve", "SLSQP", "nfev", "us/solve",
             "tr-con", "nfev", "us/solve", "ratio"
      line = sprintf("%112s", ""); gsub(/ /, "-", line); print line
    }
    s = $1 "/SLSQP"; t = $1 "/trust-constr"
    ratio = st[s] > 0 ? $7 / st[s] : 0
    printf "%-14s | %-6s %-6s %7d %10.1f | %-6s %6d %10.1f | %-6s %6d %10.1f | %6.2f\n",
           $1, $3, $4, $6, $7, ss[s], sn[s], st[s], ss[t], sn[t], st[t], ratio
    problems++
    if ($3 == "yes") ours++
    if (ss[s] == "yes") slsqp++
    if (ss[t] == "yes") trust++
    if ($3 == "WRONG") wrong++
    if ($3 != "yes") missed = missed " " $1
    # Only problems both sides solve: a refusal or a failure is fast and says nothing of speed.
    if (ratio > 0 && $3 == "yes" && ss[s] == "yes") { logsum += log(ratio); ratios++ }
  }
  END {
    gm = ratios ? exp(logsum / ratios) : 0
    printf "\nsolved (of %d): ours %d, SLSQP %d, trust-constr %d; ours reported a wrong point as solved: %d\n",
           problems, ours, slsqp, trust, wrong + 0
    printf "not solved by ours:%s\n", missed ? missed : " none"
    printf "time ratio ours/SLSQP, geometric mean over the %d problems both solve: %.2f\n", ratios, gm
  }
' "$work/scipy.tsv" "$work/ours.tsv"
echo
echo "status: yes = reported solved and verified from Xopt; WRONG = reported solved, not verified;"
echo "no = reported failed (ours: not converged, refused or no report; scipy: success false)."
echo "us/solve: ours load the program text, solve, analyse and write the report; scipy runs"
echo "minimize alone on a numpy model. evals: objective evaluations the report counts."
