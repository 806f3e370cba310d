#!/usr/bin/env bash
# Runs one fuzz target for a while: fuzz/run.sh TARGET SECONDS [--merge]
#   TARGET   expression | program | table | solve (or fuzz_<name>)
#   SECONDS  how long to fuzz (0: only replay the kept corpus and regressions)
#   --merge  afterwards, minimise what was found into the kept corpus
#            fuzz/corpus/TARGET (small files only, for the repository)
# The inputs of fuzz/regressions/TARGET are replayed first. The working
# corpus is kept in the build tree between runs, so a later run goes on
# where the last one stopped. Exits non-zero on any crash, leak, time-out or
# sanitizer report; the input is left in the build tree's artifacts folder.
# fuzz/seeds.py writes the starting inputs of every target (the programs of
# the tests and the benchmarks) should a kept corpus have to be rebuilt.
# FUZZ_BUILD names the build tree (default build/fuzz, built here when
# missing); FUZZ_JOBS runs that many fuzzing processes side by side;
# FUZZ_RUNS ends the run after that many executions, if it comes first;
# FUZZ_TIMEOUT raises the seconds one input may take (on a crowded machine).
# FUZZ_REPLAY_JOBS splits the replay of SECONDS 0 over that many processes:
# one process takes minutes over the solve target's corpus.
# FUZZ_FRESH=1 fuzzes from the working corpus alone, for a run whose kept
# corpus was just replayed: fuzzing from it would replay it again first,
# and a short run would spend all its time doing so.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

target="${1:?usage: fuzz/run.sh TARGET SECONDS [--merge]}"
seconds="${2:?usage: fuzz/run.sh TARGET SECONDS [--merge]}"
merge="${3:-}"
target="${target#fuzz_}"
build="${FUZZ_BUILD:-build/fuzz}"
jobs="${FUZZ_JOBS:-1}"
replay_jobs="${FUZZ_REPLAY_JOBS:-1}"

case "$target" in
  expression) max_len=2048 ;;
  table) max_len=8192 ;;
  program | solve) max_len=8192 ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

if [[ ! -x "$build/fuzz/fuzz_$target" ]]; then
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARKOLIN_FUZZ=ON -DVARKOLIN_BUILD_TESTS=OFF -DVARKOLIN_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target "fuzz_$target" -j "$(varkolin_cores)"
fi
binary="$build/fuzz/fuzz_$target"

kept="fuzz/corpus/$target"
work="$build/fuzz-work/$target/corpus"
artifacts="$build/fuzz-work/$target/artifacts/"
mkdir -p "$kept" "$work" "$artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Each input must be answered within the time the server gives a hostile
# program, and within the memory it may take.
common=(-timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=3072 -max_len="$max_len" -dict=fuzz/language.dict
        -artifact_prefix="$artifacts" -print_final_stats=1)
runs=()
[[ -n "${FUZZ_RUNS:-}" ]] && runs=(-runs="$FUZZ_RUNS")

# One input a file; fuzz/regressions/NOTES.md says what each one found.
regressions=()
for input in fuzz/regressions/"$target"/*; do
  [[ -f "$input" ]] && regressions+=("$input")
done
if ((${#regressions[@]})); then
  "$binary" "${common[@]}" -runs=1 "${regressions[@]}" 2>"$build/fuzz-work/$target/regressions.log" || {
    tail -40 "$build/fuzz-work/$target/regressions.log" >&2; exit 1; }
fi

corpora=("$work" "$kept")
[[ "${FUZZ_FRESH:-0}" == 1 ]] && corpora=("$work")

if ((seconds > 0)); then
  log="$build/fuzz-work/$target/fuzz.log"
  if ((jobs > 1)); then
    "$binary" "${common[@]}" -max_total_time="$seconds" "${runs[@]}" -jobs="$jobs" -workers="$jobs" \
      "${corpora[@]}" >"$log" 2>&1 || { tail -60 "$log" fuzz-*.log 2>/dev/null >&2; exit 1; }
  else
    "$binary" "${common[@]}" -max_total_time="$seconds" "${runs[@]}" "${corpora[@]}" >"$log" 2>&1 ||
      { tail -60 "$log" >&2; exit 1; }
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
elif ((replay_jobs > 1)); then
  # Every input once, dealt round the processes.
  mapfile -t inputs < <(find "$kept" -type f | sort)
  pids=()
  logs=()
  for ((shard = 0; shard < replay_jobs; ++shard)); do
    part=()
    for ((i = shard; i < ${#inputs[@]}; i += replay_jobs)); do part+=("${inputs[i]}"); done
    ((${#part[@]})) || continue
    logs+=("$build/fuzz-work/$target/replay-$shard.log")
    "$binary" "${common[@]}" -runs=1 "${part[@]}" >"${logs[-1]}" 2>&1 &
    pids+=($!)
  done
  replay_failed=0
  for ((k = 0; k < ${#pids[@]}; ++k)); do
    wait "${pids[k]}" || { tail -40 "${logs[k]}" >&2; replay_failed=1; }
  done
  ((replay_failed == 0)) || exit 1
  echo "replayed ${#inputs[@]} inputs of fuzz/corpus/$target in $replay_jobs processes"
else
  "$binary" "${common[@]}" -runs=0 "$kept" >/dev/null 2>&1
fi

if [[ "$merge" == "--merge" ]]; then
  fresh="$build/fuzz-work/$target/merged"
  rm -rf "$fresh" && mkdir -p "$fresh"
  "$binary" "${common[@]}" -merge=1 "$fresh" "$kept" "$work" >/dev/null 2>&1
  rm -rf "$kept" && mv "$fresh" "$kept"
  echo "kept corpus: $(ls "$kept" | wc -l) files, $(cat "$kept"/* | wc -c) bytes"
fi
