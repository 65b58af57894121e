#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan; -DVX_FUZZ=ON) into
# build-fuzz, replays the kept regression inputs, then runs each target for a bounded time
# on seeds from the test corpus and fuzz/seeds/<target>/.
#   usage: fuzz/run.sh [SECONDS_PER_TARGET]     (default 60)
# Environment: JOBS (build jobs, default 1), TARGETS (a subset, space separated).
# Crash inputs go to build-fuzz/crashes/<target>/; exits non-zero when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
OUT=build-fuzz
JOBS="${JOBS:-1}"

ALL_TARGETS="wms_capabilities wmts_capabilities wcs_capabilities wcs_coverage_description csw_capabilities
  xml_nesting_guard urls config_reader png_handler jpeg_handler gif_handler tiff_handler coverage_answer meminput featureinfo dimension
  ogcapi_json"
TARGETS="${TARGETS:-$ALL_TARGETS}"

started=$(date +%s)
if [ ! -f "$OUT/CMakeCache.txt" ]; then
  cmake -S . -B "$OUT" -DVX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null || exit 2
fi
cmake --build "$OUT" -j"$JOBS" || exit 2
built=$(date +%s)

max_len() {
  case "$1" in
    *_capabilities|wcs_coverage_description) echo 262144 ;;
    urls|meminput) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

# Copies the seeds of one target into $2.
collect_seeds() {
  local t=$1 dir=$2 c=testdata/corpus
  case "$t" in
    wms_capabilities) cp -t "$dir" "$c"/wms/*.xml "$c"/exceptions/*.xml ;;
    wmts_capabilities) cp -t "$dir" "$c"/wmts/*.xml "$c"/exceptions/*.xml ;;
    wcs_capabilities) cp -t "$dir" "$c"/wcs/*capabilities*.xml "$c"/exceptions/*.xml ;;
    wcs_coverage_description) cp -t "$dir" "$c"/wcs/*describecoverage*.xml "$c"/exceptions/*.xml ;;
    csw_capabilities) cp -t "$dir" "$c"/csw/*.xml "$c"/exceptions/*.xml ;;
    dimension)
      # Value lists as capabilities write them; the first byte reads them as times or not.
      local i=0
      for v in '2024-01-01/2024-01-03/P1D' '2000-01-31/2000-12-31/P1M' '0/3500/0' '1,2,0/10/5' \
               '2009-01-01T00:00:00Z/2009-01-07T00:00:00Z/P' '2000-01-01T23:00+02:00/2000-01-02T01:00+02:00/PT1H' \
               '0000-01-01T00:00:00Z/9999-12-31T23:59:59Z/PT1S' '2015-07-30/current/P1D'; do
        i=$((i + 1)); printf '\1%s' "$v" >"$dir/time$i"; printf '\0%s' "$v" >"$dir/plain$i"
      done ;;
    featureinfo)
      # The first byte picks the content type the answer came with (fuzz/featureinfo.cpp).
      local i=0
      for f in "$c"/featureinfo/*; do
        i=$((i + 1))
        { printf '\0'; cat "$f"; } >"$dir/gml$i"
        { printf '\2'; cat "$f"; } >"$dir/json$i"
      done ;;
    xml_nesting_guard) find "$c" -name '*.xml' -exec cp -t "$dir" {} + ;;
    ogcapi_json) cp -t "$dir" "$c"/ogcapi/*.json ;;
    urls)
      # Every distinct address the corpus documents name.
      grep -rhoE 'https?://[^"<> ]+' "$c" | sort -u | head -500 | awk -v d="$dir" '{ f = d "/url" NR; printf "%s", $0 > f; close(f) }' ;;
    config_reader)
      # The first byte picks the error policy: 'R' reports, 'S' throws.
      for f in samples/config/*.xml.in; do
        { printf R; sed 's|@BASE@|http://127.0.0.1:9|g' "$f"; } >"$dir/$(basename "$f" .xml.in).xml"
      done ;;
    coverage_answer)
      # The first byte flags the answer: 0 an image/tiff body, 1 text (multipart or XML).
      local i=0
      for f in fuzz/seeds/tiff_handler/*; do
        i=$((i + 1))
        { printf '\0'; cat "$f"; } >"$dir/tiff$i"
        { printf '\1--b\r\nContent-Type: text/xml\r\n\r\n<Coverages/>\r\n--b\r\nContent-Type: image/tiff\r\n\r\n'
          cat "$f"; printf '\r\n--b--\r\n'; } >"$dir/multipart$i"
      done ;;
  esac
  if [ -d "fuzz/seeds/$t" ]; then cp -t "$dir" fuzz/seeds/"$t"/* 2>/dev/null; fi
  return 0
}

failed=0
summary=()
for t in $TARGETS; do
  bin="$OUT/$t"
  seeds="$OUT/seeds/$t"
  corpus="$OUT/corpus/$t"
  crashes="$OUT/crashes/$t"
  log="$OUT/logs/$t.log"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$crashes" "$OUT/logs"
  collect_seeds "$t" "$seeds"

  # Inputs that once crashed must pass before the target is fuzzed.
  regressions=pass
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    if ! "$bin" -rss_limit_mb=2048 -timeout=10 fuzz/regressions/"$t"/* >"$OUT/logs/$t.regressions.log" 2>&1; then
      regressions=FAIL
      echo "$t: a regression input fails; see $OUT/logs/$t.regressions.log"
    fi
  else
    regressions=none
  fi

  before=$(ls "$crashes" | wc -l)
  "$bin" -max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  after=$(ls "$crashes" | wc -l)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  result=ok
  if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
    result="CRASH (rc $rc)"
    echo "$t: crashed; inputs in $crashes/, log $log"
    grep -m3 -E 'ERROR: |SUMMARY: |runtime error' "$log" | sed 's/^/    /'
  fi
  [ "$result" != ok ] || [ "$regressions" = FAIL ] && failed=1
  summary+=("$(printf '%-26s %12s  %-14s regressions: %s' "$t" "${execs:-?}" "$result" "$regressions")")
done

echo
printf '%-26s %12s  %s\n' target executions result
printf '%s\n' "${summary[@]}"
echo "build $((built - started)) s, fuzzing $(( $(date +%s) - built )) s"
exit "$failed"
