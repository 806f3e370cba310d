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

# The Release tree is what run.sh builds; optimisation brings its own
# warnings, so it must compile cleanly too.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF
cmake --build build/release

if [[ -f tests/browser/run.mjs ]]; then
  node tests/browser/run.mjs
fi
