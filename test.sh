#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
varkolin_setup

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARKOLIN_SANITIZE=ON -DVARKOLIN_BUILD_BENCH=OFF
cmake --build build/sanitize
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"

# Coverage-guided fuzzing, a minute per target side by side: each replays
# its kept corpus and its regression inputs first.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARKOLIN_FUZZ=ON -DVARKOLIN_BUILD_TESTS=OFF -DVARKOLIN_BUILD_BENCH=OFF
cmake --build build/fuzz --target fuzz_expression fuzz_program fuzz_table fuzz_solve
fuzzers=()
for target in expression program table solve; do
  FUZZ_BUILD=build/fuzz fuzz/run.sh "$target" 60 &
  fuzzers+=($!)
done
for pid in "${fuzzers[@]}"; do wait "$pid"; done

# The Release tree is what run.sh builds; optimisation brings its own
# warnings, so it must compile cleanly too.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF
cmake --build build/release

if [[ -f tests/browser/run.mjs ]]; then
  node tests/browser/run.mjs
fi
