#!/usr/bin/env bash
# The square systems of Moré, Garbow & Hillstrom from x0, 10·x0 and 100·x0:
# our default fallback chain beside scipy.optimize.root's "hybr" and "lm",
# judged by the same rules on residuals recomputed at each answer. Prints
# one row per system and start, then per solver the counts of roots found
# (yes), successes claimed above the tolerance (loose, WRONG) and honest
# failures (no), for x0 and 10·x0 together, for 100·x0, and for the further
# sizes MINPACK runs from x0 alone.
#
# scipy is bench-only: installed here when missing, never needed by the
# tests. BUILD_DIR and PYTHON as in bench/compare_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/compare_common.sh

compare_run_ours nle_mgh_bench --tsv
compare_run_peer scipy nle_mgh_scipy.py

awk -F'\t' '
  FILENAME == peerFile { st[$1, $2, $3] = $4; res[$1, $2, $3] = $5; next }
  {
    if (!header++) {
      printf "%-27s %5s | %-7s %10s %6s | %-7s %10s | %-7s %10s\n", "problem", "start",
             "ours", "max|f|", "method", "hybr", "max|f|", "lm", "max|f|"
      line = sprintf("%100s", ""); gsub(/ /, "-", line); print line
    }
    printf "%-27s %5s | %-7s %10s %6s | %-7s %10s | %-7s %10s\n", $1, $2, $3, $4, $6,
           st[$1, $2, "hybr"], res[$1, $2, "hybr"], st[$1, $2, "lm"], res[$1, $2, "lm"]
    group = ($7 == 1) ? "single" : ($2 == 100) ? "far" : "near"
    count["ours", group, $3]++
    count["hybr", group, st[$1, $2, "hybr"]]++
    count["lm", group, st[$1, $2, "lm"]]++
    total[group]++
  }
  END {
    split("ours hybr lm", solvers, " ")
    split("yes loose WRONG no", kinds, " ")
    split("near far single", groups, " ")
    split("x0 and 10x0|100x0|x0 only, further sizes", titles, "|")
    for (g = 1; g <= 3; g++) {
      group = groups[g]
      printf "\n%s (%d starts):\n", titles[g], total[group]
      for (s = 1; s <= 3; s++) {
        printf "  %-5s", solvers[s]
        for (k = 1; k <= 4; k++) printf "  %s %2d", kinds[k], count[solvers[s], group, kinds[k]] + 0
        printf "\n"
      }
    }
    bad = 0
    for (g = 1; g <= 3; g++) bad += count["ours", groups[g], "loose"] + count["ours", groups[g], "WRONG"]
    found = count["ours", "near", "yes"] + 0
    verdict = (bad == 0 && found >= 34) ? "yes" : "NO"
    printf "\ntarget: 0 wrong or loose successes (ours: %d), at least 34 of %d roots from x0 and 10x0 (ours: %d): %s\n", bad, total["near"], found, verdict
  }
' peerFile="$work/scipy.tsv" "$work/scipy.tsv" "$work/ours.tsv"
echo
echo "status: yes = reported solved with every |f_i| <= 1e-7 (recomputed at the answer); loose = reported"
echo "solved with max|f| up to 1e-4; WRONG = reported solved beyond that; no = reported not solved."
echo "method: the method of our chain that solved it (1 Safe-Newton, 0 Fast-Newton, 2 Safe-Broyden)."
