# Sourced by the benchmark scripts (from the repository's root): a run directory removed at
# exit, background processes stopped at exit, waiting for a file a process writes when ready,
# and the sample services.
RUN="$(mktemp -d)"
PIDS=()
bench_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap bench_cleanup EXIT
wait_for() {
  for _ in $(seq 1 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "$(basename "$0" .sh): $1 never appeared" >&2
  exit 1
}
# The sample services on a free port, from the data in $1; their base URL in SAMPLES.
start_samples() {
  python3 scripts/sample-services.py --port 0 --data "$1" --port-file "$RUN/port" >"$RUN/server.log" 2>&1 &
  PIDS+=($!)
  wait_for "$RUN/port"
  SAMPLES="http://127.0.0.1:$(cat "$RUN/port")"
}
