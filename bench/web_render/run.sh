#!/usr/bin/env bash
# Times, in Debian's Chromium against the Release server, how long the
# workbench takes from a fit's answer to its drawn report, for tables of
# 50,000, 200,000 and 1,500,000 rows. Builds the Release server first. With
# VARKOLIN_OLD_BIN set to another build's server, both are timed in one run,
# rounds interleaved, and the ratio is printed.
#   [VARKOLIN_OLD_BIN=...] bench/web_render/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target varkolin
VARKOLIN_BIN=build/release/server/varkolin node bench/web_render/render.mjs "$@"
