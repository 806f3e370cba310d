#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; exits non-zero on any failure.
# Each phase prints its time as it ends, and the times and the total come
# again at the end (also after a failure), so a slow run shows where it went.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh

phase_times=()
phase_started=$SECONDS
phase_done() {
  local took=$((SECONDS - phase_started))
  echo "== $1: ${took} s"
  phase_times+=("$(printf '%-22s %6d s' "$1" "$took")")
  phase_started=$SECONDS
}
print_times() {
  local status=$?
  echo "== time per phase"
  ((${#phase_times[@]})) && printf '   %s\n' "${phase_times[@]}"
  printf '   %-22s %6d s%s\n' total "$SECONDS" "$( ((status == 0)) || echo " (failed)")"
}
trap print_times EXIT

varkolin_setup clang-format-14
phase_done installs
python3 scripts/check_includes.py
python3 scripts/check_source_names.py
python3 scripts/check_function_length.py
bash scripts/check_format.sh

# Builds, test shards and fuzzers are sized to the cores this run may use: on
# a small machine more of them only queue up, and the waits in the tests get
# longer for nothing.
cores=$(varkolin_cores)
echo "== $cores cores"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARKOLIN_SANITIZE=ON -DVARKOLIN_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$cores"
phase_done "sanitize build"
ctest --test-dir build/sanitize --output-on-failure -j "$cores"
phase_done ctest

# Coverage-guided fuzzing as a smoke run: every target's kept corpus and
# regression inputs are replayed first, each split over all the cores (the
# solve target's corpus takes minutes in one process), then each target
# fuzzes a minute from a fresh working corpus, all four side by side where
# there are cores for them. With fewer than four cores a quarter of the time,
# as many at once as there are cores; fuzz/run.sh makes the long runs.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARKOLIN_FUZZ=ON -DVARKOLIN_BUILD_TESTS=OFF -DVARKOLIN_BUILD_BENCH=OFF
cmake --build build/fuzz --target fuzz_expression fuzz_program fuzz_table fuzz_solve -j "$cores"
phase_done "fuzz build"
if ((cores >= 4)); then fuzz_seconds=60; else fuzz_seconds=15; fi
fuzz_at_once=$((cores < 4 ? cores : 4))
targets=(expression program table solve)
# A kept input that takes seconds in the instrumented build can take many
# times that on a busy machine: the replay looks for crashes and endless
# loops, not for slow units, so its timeout is generous.
for target in "${targets[@]}"; do
  FUZZ_BUILD=build/fuzz FUZZ_REPLAY_JOBS="$cores" FUZZ_TIMEOUT=300 fuzz/run.sh "$target" 0
done
phase_done "fuzz replay"
fuzz_failed=0
for ((first = 0; first < ${#targets[@]}; first += fuzz_at_once)); do
  fuzzers=()
  for target in "${targets[@]:first:fuzz_at_once}"; do
    FUZZ_BUILD=build/fuzz FUZZ_FRESH=1 fuzz/run.sh "$target" "$fuzz_seconds" &
    fuzzers+=($!)
  done
  for pid in "${fuzzers[@]}"; do wait "$pid" || fuzz_failed=1; done
done
((fuzz_failed == 0))
phase_done "fuzz (${fuzz_seconds} s a target)"

# The Release tree is what run.sh builds; optimisation brings its own
# warnings, so it must compile cleanly too.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF
cmake --build build/release -j "$cores"
phase_done "release build"

if [[ -f tests/browser/run.mjs ]]; then
  VARKOLIN_JOBS=$cores node tests/browser/run.mjs
  phase_done "browser tests"
fi
