#!/usr/bin/env bash
# The nonlinear-systems benchmark beside scipy.optimize.fsolve: same problems,
# same start points, same verdict rules. Prints one table with, per problem
# and method, both sides' status, evaluations and microseconds per solve, the
# time ratio ours/fsolve, and the count of problems each solves.
#
# scipy is bench-only: installed here when missing, never needed by the
# tests. BUILD_DIR and PYTHON as in bench/compare_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/compare_common.sh

compare_run_ours nle_bench --tsv --benchmark_color=false
compare_run_peer fsolve nle_fsolve.py
# The same with the evaluation budget of our chain: a count of problems
# solved is compared with this one, so that a larger iteration limit alone
# does not pass for a better method.
echo "== fsolve with our budget: $PYTHON bench/nle_fsolve.py --budget-like-ours"
"$PYTHON" bench/nle_fsolve.py --tsv --budget-like-ours >"$work/fsolve-budget.tsv"

# Rows of both: problem, method, status, iterations, evaluations, us/solve
# (ours add the load's share of it). "solve" is ours without loading the
# program: fsolve's function is compiled before it is timed.
awk -F'\t' '
  function fmt(v) { return (v > 0) ? sprintf("%.2f", v) : "-" }
  FILENAME == budgetFile { if ($3 == "yes") fbsolved++; next }
  FILENAME == peerFile { fs[$1] = $3; fn[$1] = $5; ft[$1] = $6 + 0; next }
  {
    if (!header++) {
      printf "%-27s %-15s %-16s %5s %5s %9s %9s | %-10s %5s %9s | %7s %7s\n",
             "problem", "ours: method", "status", "iters", "nfev", "us/solve", "solve us",
             "fsolve", "nfev", "us/solve", "ratio", "solve"
      line = sprintf("%134s", ""); gsub(/ /, "-", line); print line
    }
    problem = $1; method = $2
    solve = $6 - $7
    # A solve that fsolve could not time (it raised) has no ratio.
    timed = ft[problem] > 0
    ratio = timed ? $6 / ft[problem] : 0
    sratio = timed ? solve / ft[problem] : 0
    if (problem != last) { first = 1; last = problem; problems++ } else { first = 0 }
    printf "%-27s %-15s %-16s %5s %5s %9.1f %9.1f | %-10s %5s %9s | %7s %7s\n",
           first ? problem : "", method, $3, $4, $5, $6, solve,
           first ? fs[problem] : "", first ? fn[problem] : "",
           first ? fmt(ft[problem]) : "", fmt(ratio), fmt(sratio)
    if ($3 ~ /^yes/) solved[method]++
    if (first && fs[problem] == "yes") fsolved++
    # Only problems both sides solve: a failure is quick or slow for
    # reasons that say nothing of speed.
    if (method == "chain" && timed && $3 ~ /^yes/ && fs[problem] == "yes") {
      logsum += log(ratio); slogsum += log(sratio); ratios++
      if (ratio < 1) faster++
    }
    if (!(method in seen)) { seen[method] = 1; order[++methods] = method }
  }
  END {
    printf "\nproblems solved (of %d): fsolve %d, fsolve with our budget %d", problems, fsolved, fbsolved
    for (i = 1; i <= methods; i++) printf ", %s %d", order[i], solved[order[i]]
    gm = ratios ? exp(logsum / ratios) : 0; sgm = ratios ? exp(slogsum / ratios) : 0
    printf "\ntime ratio ours(chain)/fsolve, geometric mean over the %d problems both solve: %s end to end, %s without the load; chain faster on %d of %d\n",
           ratios, fmt(gm), fmt(sgm), faster, ratios
    # Comparisons inside printf arguments would read as redirections.
    peer = fbsolved > fsolved ? fbsolved : fsolved
    enough = solved["chain"] >= peer ? "yes" : "NO"
    quicker = (gm > 0 && gm < 1) ? "yes" : "NO"
    printf "target: chain solves %d, fsolve %d (with our budget %d), at least as many: %s; lower time per solve (geometric mean < 1): %s\n",
           solved["chain"], fsolved, fbsolved, enough, quicker
  }
' budgetFile="$work/fsolve-budget.tsv" peerFile="$work/fsolve.tsv" \
  "$work/fsolve-budget.tsv" "$work/fsolve.tsv" "$work/ours.tsv"
echo
echo "status: yes = reported solved, residuals <= 1e-6 and a known root; other-root = a genuine root"
echo "that is not the known one; coarse = reported solved, residuals <= 1e-4; WRONG = reported solved"
echo "with larger residuals; no(root-missed) = reported failed at a point whose residuals are small."
echo "nfev counts every evaluation of the system (ours: the driver's checks and report included;"
echo "fsolve: its shape check included). us/solve: ours load the program, solve and write the report."
