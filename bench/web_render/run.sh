#!/usr/bin/env bash
# Times, in Debian's Chromium against the Release server, how long the
# workbench takes from a fit's answer to its drawn report, for tables of
# 50,000, 100,000 and 200,000 rows. Builds the Release server first.
#   bench/web_render/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target varkolin
VARKOLIN_BIN=build/release/server/varkolin node bench/web_render/render.mjs "$@"
