#!/usr/bin/env bash
# The differential-equations benchmark beside scipy.integrate.solve_ivp: same
# problems, same tolerances (rtol 1e-6, atol 1e-12), same references and the
# same error rule. Prints two tables. The first: per problem, each of our
# methods with its evaluations, steps, time and error, the time ratio
# ours/scipy against every scipy method of that problem, and whether ours is
# at the same or better accuracy than that method. The second, accuracy
# against work: three non-stiff and four stiff problems at tolerances 1e-4
# to 1e-10, each method's error and evaluations, and whether it reached the
# tolerance it was asked for or reported success far from it.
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
      okours = ($3 ~ /^(ok|warned)/); okpeer = (ss[p, i] == "ok")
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

# Accuracy against work: every problem of the sweep at every tolerance, both
# sides judged by the same error rule against the same references.
echo
echo "== accuracy against work: ours --sweep, scipy --sweep"
"$BUILD_DIR/bench/deq_stiff_bench" --sweep >"$work/ours-sweep.tsv" 2>"$work/ours-sweep.log"
"$PYTHON" bench/deq_solve_ivp.py --sweep >"$work/scipy-sweep.tsv"
awk -F'\t' '
  # Rows: problem, method, tolerance, status, nfev, error.
  function verdict(status, err, tol) {
    if (status ~ /^warned/) return "W"
    if (status !~ /^ok/) return "F"
    if (err <= 10 * tol) return "+"
    if (err <= 100 * tol) return "~"
    return "!"
  }
  {
    side = (FILENAME ~ /ours/) ? "ours" : "scipy"
    key = $1 SUBSEP side SUBSEP $2
    if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
    if (!($3 in tolSeen)) { tolSeen[$3] = 1; tols[++ntol] = $3 }
    v = verdict($4, $6 + 0, $3 + 0)
    cell[key, $3] = ($4 ~ /^(ok|warned)/) ? sprintf("%7.1e %6d%s", $6, $5, v) : sprintf("%7s %6d%s", "failed", $5, v)
    count[side, v]++
    if (v == "!") wrong[side] = wrong[side] sprintf("  %s %s %s: error %s\n", $1, $2, $3, $6)
  }
  END {
    printf "%-15s %-6s %-14s", "problem", "side", "method"
    for (t = 1; t <= ntol; t++) printf " %15s", "tol " tols[t]
    printf "\n"
    last = ""
    for (r = 1; r <= rows; r++) {
      split(order[r], k, SUBSEP)
      printf "%-15s %-6s %-14s", (k[1] != last) ? k[1] : "", k[2], k[3]
      for (t = 1; t <= ntol; t++) printf " %15s", ((order[r], tols[t]) in cell) ? cell[order[r], tols[t]] : "-"
      printf "\n"
      last = k[1]
    }
    for (s = 1; s <= 2; s++) {
      side = (s == 1) ? "ours" : "scipy"
      printf "\n%s: reached (+) %d, loose (~) %d, success more than 100x off (!) %d, warned (W) %d, failed (F) %d\n",
             side, count[side, "+"], count[side, "~"], count[side, "!"], count[side, "W"], count[side, "F"]
      printf "%s", wrong[side]
    }
  }
' "$work/ours-sweep.tsv" "$work/scipy-sweep.tsv"
if [[ -s "$work/ours-sweep.log" ]]; then
  echo
  echo "our failures in the sweep:"
  cat "$work/ours-sweep.log"
fi
echo
echo "Cells: error at the end, evaluations, verdict. error: as above (largest relative error per"
echo "component, below the floor judged against the floor); scipy runs with rtol = tol and"
echo "atol = tol x floor. + reached the tolerance asked (error at most 10x it), ~ within 100x,"
echo "! reported success more than 100x off, W answered with a Warning that it missed the tolerance"
echo "(or could not check it), F failed. Our stiff and automatic methods clamp"
echo "tolerances looser than 1e-6 to 1e-6. Arenstorf's orbit amplifies a step's error about a"
echo "thousandfold over its period, so no method controlling the error per step alone reaches"
echo "the tolerance there; ours check the end against a solve at a tenth of the tolerance and"
echo "tighten until it holds (evaluations include those solves), or warn. The doubles of its"
echo "starting values limit every method to about 1e-9."
