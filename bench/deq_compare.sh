#!/usr/bin/env bash
# The differential-equations benchmark beside scipy.integrate.solve_ivp: same
# problems, same tolerances (rtol 1e-6, atol 1e-12), same references and the
# same error rule. Prints one table: per problem, each of our methods with
# its evaluations, steps, time and error, the time ratio ours/scipy against
# every scipy method of that problem, and whether ours is at the same or
# better accuracy than that method.
#
# scipy is bench-only: installed here when missing, never needed by the
# tests. BUILD_DIR and PYTHON as in bench/compare_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/compare_common.sh

compare_run_ours deq_stiff_bench --tsv
compare_run_peer scipy deq_solve_ivp.py

# scipy rows: problem, method, status, nfev, njev, accepted, ms, error.
# Our rows: problem, method, status, nfev, good, bad, accepted, ms, error.
# "Same or better" accuracy: our error at most twice scipy's (one binary
# order: both sides estimate their error, neither hits a tolerance exactly).
awk -F'\t' '
  function ratio(a, b) { return (b > 0) ? sprintf("%.3f", a / b) : "-" }
  FNR == NR {
    n = ++count[$1]; sm[$1, n] = $2; ss[$1, n] = $3; sf[$1, n] = $4; sa[$1, n] = $6
    st[$1, n] = $7 + 0; se[$1, n] = $8 + 0; next
  }
  {
    if (!header++) {
      printf "%-22s %-14s %-12s %7s %6s %9s %9s | %-6s %6s %6s %9s %9s | %7s %-8s %s\n",
             "problem", "ours: method", "status", "nfev", "steps", "ms", "error",
             "scipy", "nfev", "steps", "ms", "error", "ratio", "accuracy", "faster+accurate"
      line = sprintf("%160s", ""); gsub(/ /, "-", line); print line
    }
    p = $1
    for (i = 1; i <= count[p]; i++) {
      okours = ($3 ~ /^ok/); okpeer = (ss[p, i] == "ok")
      err = $9 + 0
      if (!okours) acc = "FAILED"
      else if (!okpeer) acc = "peer-failed"
      else if (err <= se[p, i]) acc = "better"
      else if (err <= 2 * se[p, i]) acc = "same"
      else acc = "worse"
      faster = okours && okpeer && ($8 + 0) < st[p, i]
      met = (faster && (acc == "better" || acc == "same")) ? "yes" : "NO"
      rows++; if (met == "yes") metrows++
      if (i == 1) {
        printf "%-22s %-14s %-12s %7s %6s %9.3f %9.2e", (p != last) ? p : "", $2, $3, $4, $7, $8, err
      } else {
        printf "%-22s %-14s %-12s %7s %6s %9s %9s", "", "", "", "", "", "", ""
      }
      printf " | %-6s %6s %6s %9.3f %9.2e | %7s %-8s %s\n", sm[p, i], sf[p, i], sa[p, i], st[p, i], se[p, i],
             ratio($8 + 0, st[p, i]), acc, met
      last = p
    }
  }
  END {
    printf "\npairs faster at the same or better accuracy: %d of %d\n", metrows, rows
  }
' "$work/scipy.tsv" "$work/ours.tsv"
if [[ -s "$work/ours.log" ]]; then
  echo
  echo "our failures:"
  cat "$work/ours.log"
fi
echo
echo "ms: median of repeated whole solves (ours: load, validate and run the program text; scipy:"
echo "one solve_ivp call). error: largest relative error per component against the reference,"
echo "components below the problem's floor judged against the floor. accuracy: better = error at"
echo "most scipy's, same = at most twice. steps: accepted steps. nfev: every right-hand-side"
echo "evaluation, the finite-difference Jacobians included on both sides (ours counted by a"
echo "replayed random draw per evaluation; -1 = not countable). auto@1e-8 runs at a tighter"
echo "tolerance than scipy on purpose."
