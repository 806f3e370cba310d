# Sourced by the HTTP benchmarks: builds the Release server and starts it on
# a free port with its logs in a scratch folder; stops it and removes the
# folder on exit. Sets PORT, WORK and SERVER_PID. BUILD_DIR overrides the
# Release tree (default build/release); VARKOLIN_BIN names a server program
# to use instead of building one.

if [[ -n "${VARKOLIN_BIN:-}" ]]; then
  SERVER_BINARY="$VARKOLIN_BIN"
else
  BUILD_DIR="${BUILD_DIR:-build/release}"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKOLIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target varkolin
  SERVER_BINARY="$BUILD_DIR/server/varkolin"
fi

WORK="$(mktemp -d)"
SERVER_PID=""
varkolin_bench_cleanup() {
  if [[ -n "$SERVER_PID" ]] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap varkolin_bench_cleanup EXIT

# Below the system's range of ephemeral ports, which the load's own client
# connections use: a port there may be taken by then.
varkolin_bench_free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}

varkolin_bench_start_server() {  # [log folder, default $WORK/log]
  local logs="${1:-$WORK/log}" attempt
  for attempt in 1 2 3 4 5; do
    PORT="${PORT_WANTED:-$(varkolin_bench_free_port)}"
    VK_SRVR_LOG_DIR="$logs" "$SERVER_BINARY" "$PORT" </dev/null >"$logs.out" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 1 200); do
      if curl -fs "http://127.0.0.1:$PORT/ping" >/dev/null 2>&1; then return 0; fi
      kill -0 "$SERVER_PID" 2>/dev/null || break
      sleep 0.05
    done
    # Taken meanwhile, or not started: another port.
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  done
  cat "$logs.out"
  echo "server did not start"
  exit 1
}
