#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the server.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
varkolin_setup

# Built for this machine's instruction set: the program runs where it is built.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF -DVARKOLIN_NATIVE=ON
cmake --build build/release

if [[ -x build/release/server/varkolin ]]; then
  exec build/release/server/varkolin "$@"
fi
echo "Built (the server program is not part of this build yet):"
find build/release -maxdepth 3 -type f \( -name '*.a' -o -perm -u+x \) -newer CMakeLists.txt \
  ! -path '*/CMakeFiles/*' -printf '  %P\n' | sort
