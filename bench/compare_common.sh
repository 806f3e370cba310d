# The skeleton the *_compare.sh scripts share, sourced from the repository
# root: the bench-only peer installed when missing, one Release tree built
# for our benchmark, a scratch folder, and both sides run into TSV files
# there ($work/ours.tsv and $work/<peer>.tsv).
#
# BUILD_DIR overrides the Release tree (default build/release); PYTHON the
# interpreter that has Debian's scipy (default /usr/bin/python3).

source scripts/setup.sh
varkolin_setup python3-scipy

BUILD_DIR="${BUILD_DIR:-build/release}"
PYTHON="${PYTHON:-/usr/bin/python3}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# compare_run_ours <benchmark target> [arguments...]: builds it and writes
# its rows to $work/ours.tsv; its log is shown, and the script ends, when it
# fails.
compare_run_ours() {
  local target="$1"
  shift
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target "$target"
  echo "== ours: $BUILD_DIR/bench/$target"
  if ! "$BUILD_DIR/bench/$target" "$@" >"$work/ours.tsv" 2>"$work/ours.log"; then
    cat "$work/ours.log" >&2
    exit 1
  fi
}

# compare_run_peer <name> <script under bench/>: writes its rows to
# $work/<name>.tsv.
compare_run_peer() {
  echo "== $1: $PYTHON bench/$2"
  "$PYTHON" "bench/$2" --tsv >"$work/$1.tsv"
}
