#!/usr/bin/env bash
# The NIST StRD nonlinear-regression benchmark beside
# scipy.optimize.least_squares(method='lm'): same 27 datasets, same two
# starts, same verdict (LRE >= 4 on the worst parameter against the
# certified values). Prints one table with, per dataset and start, both
# sides' status, worst LRE and microseconds per fit, the time ratio
# ours/scipy, and the count of fits each solves.
#
# scipy is bench-only: installed here when missing, never needed by the
# tests. BUILD_DIR and PYTHON as in bench/compare_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/compare_common.sh

compare_run_ours nlreg_bench --tsv --benchmark_color=false
compare_run_peer scipy nlreg_scipy.py
# The same with the evaluation budget of our chain: a count of fits solved
# is compared with this one, so that a larger iteration limit alone does not
# pass for a better method.
echo "== scipy with our budget: $PYTHON bench/nlreg_scipy.py --budget-like-ours"
"$PYTHON" bench/nlreg_scipy.py --tsv --budget-like-ours >"$work/scipy-budget.tsv"

# ours: dataset, level, start, method, status, solved by, LRE, iterations, us/fit
# scipy: dataset, level, start, status, LRE, nfev, us/fit
awk -F'\t' '
  FILENAME == budgetFile { if ($4 == "yes") budgetSolved++; next }
  FILENAME == peerFile { key = $1 "/" $3; ss[key] = $4; sl[key] = $5; sn[key] = $6; st[key] = $7 + 0; next }
  $4 == "chain" {
    if (!header++) {
      printf "%-10s %-8s %5s | %-8s %-12s %5s %6s %10s | %-6s %5s %6s %10s | %6s\n",
             "dataset", "level", "start", "ours", "solved by", "LRE", "iters", "us/fit",
             "scipy", "LRE", "nfev", "us/fit", "ratio"
      line = sprintf("%104s", ""); gsub(/ /, "-", line); print line
    }
    key = $1 "/" $3
    ratio = st[key] > 0 ? $9 / st[key] : 0
    printf "%-10s %-8s %5s | %-8s %-12s %5.1f %6d %10.1f | %-6s %5.1f %6d %10.1f | %6.2f\n",
           $1, $2, $3, $5, $6, $7, $8, $9, ss[key], sl[key], sn[key], st[key], ratio
    fits++
    if ($5 == "yes") ours++
    if (ss[key] == "yes") theirs++
    if ($5 == "yes" && ss[key] != "yes") oursOnly = oursOnly " " key
    if ($5 != "yes" && ss[key] == "yes") theirsOnly = theirsOnly " " key
    if ($2 != "higher" && $5 != "yes") missed = missed " " key
    if ($5 == "WRONG") wrong++
    # Only fits both sides solve: a failure is quick or slow for reasons
    # that say nothing of speed.
    if (ratio > 0 && $5 == "yes" && ss[key] == "yes") { logsum += log(ratio); ratios++ }
  }
  END {
    gm = ratios ? exp(logsum / ratios) : 0
    printf "\nsolved with LRE >= 4 (of %d fits): ours %d, scipy %d, scipy with our budget %d; ours reported a wrong fit as solved: %d\n",
           fits, ours, theirs, budgetSolved, wrong
    printf "solved by ours only:%s\nsolved by scipy only:%s\n", oursOnly ? oursOnly : " -",
           theirsOnly ? theirsOnly : " -"
    printf "lower/average-difficulty fits ours misses:%s\n", missed ? missed : " none"
    printf "time ratio ours/scipy, geometric mean over the %d fits both solve: %.2f\n", ratios, gm
    peer = budgetSolved > theirs ? budgetSolved : theirs
    enough = ours >= peer ? "yes" : "NO"
    printf "target: ours solves %d, scipy %d (with our budget %d), at least as many: %s\n", ours, theirs,
           budgetSolved, enough
  }
' budgetFile="$work/scipy-budget.tsv" peerFile="$work/scipy.tsv" \
  "$work/scipy-budget.tsv" "$work/scipy.tsv" "$work/ours.tsv"
echo
echo "status: yes = reported solved and LRE >= 4 on every parameter; WRONG = reported solved with a"
echo "lower LRE; no = reported failed (ours: an answer text instead of a report; scipy: success false)."
echo "us/fit: ours load the program, fit through the fallback chain and write the report; scipy runs"
echo "least_squares alone on a compiled numpy model. iters: iterations of the attempt the report shows."
