#!/usr/bin/env bash
# Fails, naming the files, when C++ sources are not laid out as .clang-format
# says; `clang-format -i <file>` lays one out.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$formatter" ]]; then
  echo "check_format: clang-format is not installed" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find language engines logging server tests bench fuzz tools \
    -name '*.cpp' -o -name '*.h')
fi
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$formatter" --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(error\|warning\): code should be clang-formatted.*/\1/p' |
  sort -u)
if ((${#bad[@]})); then
  printf '%s\n' "${bad[@]}"
  echo "check_format: ${#bad[@]} file(s) differ from .clang-format" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files as .clang-format lays them out"
