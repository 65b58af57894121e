#!/usr/bin/env bash
# A WMTS view that takes 8 x 6 = 48 tiles of 256 x 256 (Google Maps level 6, Europe) from
# MapCache through a loopback proxy that adds 20 ms to every request: the tile layer's
# first draw (all fetched) and second draw (all cached), next to the sequential floor
# (48 x 20 ms), to `vxogc render` as a whole program and to GDAL's WMTS driver
# (gdal_translate) on the same view, measured in the same run. The proxy keeps what it
# has fetched once (an untimed warm-up pass of each client), so a request costs the delay
# and the client's own work, not MapCache's.
#   usage: bench/wmts-draw.sh [ITERATIONS]     (5; medians reported)
#   VX_BUILD_DIR=DIR  build there (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
N="${1:-5}"
BUILD="${VX_BUILD_DIR:-build-bench}"
DELAY_MS=20
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target wmts_draw_bench vxogc-cli >/dev/null
bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null
if [ ! -f "$BUILD/samples/basemap.conf" ]; then
  echo "wmts-draw: no Natural Earth basemap for MapCache to serve (see scripts/make-sample-data.sh)" >&2
  exit 1
fi

RUN="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 1 300); do [ -s "$1" ] && return 0; sleep 0.1; done; echo "wmts-draw: $1 never appeared" >&2; exit 1; }

python3 scripts/sample-services.py --port 0 --data "$BUILD/samples" --port-file "$RUN/port" >"$RUN/server.log" 2>&1 &
PIDS+=($!)
wait_for "$RUN/port"
BASE="http://127.0.0.1:$(cat "$RUN/port")"
python3 bench/delay_proxy.py "$BASE" --delay-ms "$DELAY_MS" --remember --port-file "$RUN/proxy" &
PIDS+=($!)
wait_for "$RUN/proxy"
PROXY="http://127.0.0.1:$(cat "$RUN/proxy")"

# Level 6 tiles, columns 30..36 and rows 18..22 at 256 pixels a tile, 1 m inside their
# edges. A view edge inside a tile takes the tile beyond it too, so the layer asks for
# columns 30..37 and rows 18..23.
read -r BBOX ULX ULY LRX LRY < <(python3 - <<'PY'
H = 20037508.342789244
T = 2 * H / 64
minx, maxx = -H + 30 * T + 1, -H + 37 * T - 1
miny, maxy = H - 23 * T + 1, H - 18 * T - 1
print("%.3f,%.3f,%.3f,%.3f %.3f %.3f %.3f %.3f" % (minx, miny, maxx, maxy, minx, maxy, maxx, miny))
PY
)
SIZE=1792x1280

count() { curl -s "$PROXY/__count" | python3 -c 'import json,sys; print(json.load(sys.stdin)["requests"])'; }
reset() { curl -s -X POST "$PROXY/__reset" >/dev/null; }
now_ms() { date +%s%3N; }

gdal() {
  mkdir -p "$RUN/gdal-cache"; rm -rf "$RUN/gdal-cache"/*
  GDAL_DEFAULT_WMS_CACHE_PATH="$RUN/gdal-cache" GDAL_ENABLE_WMS_CACHE=NO GDAL_HTTP_TIMEOUT=60 \
    gdal_translate -q -of PNG -projwin "$ULX" "$ULY" "$LRX" "$LRY" -outsize "${SIZE%x*}" "${SIZE#*x}" \
    "WMTS:$PROXY/mapcache/wmts?SERVICE=WMTS&REQUEST=GetCapabilities,layer=basemap,tilematrixset=GoogleMapsCompatible" \
    "$RUN/gdal.png" >/dev/null
}
# Warm-up, untimed: MapCache renders, the proxy keeps what each client asks for.
"$BUILD/bench/wmts_draw_bench" "$PROXY/mapcache/wmts" basemap EPSG:3857 "$BBOX" "$SIZE" 1 >/dev/null
gdal

: >"$RUN/layer" ; : >"$RUN/cli" ; : >"$RUN/gdal"
for _ in $(seq 1 "$N"); do
  reset
  read -r first second cached < <("$BUILD/bench/wmts_draw_bench" "$PROXY/mapcache/wmts" basemap EPSG:3857 "$BBOX" "$SIZE" 1)
  echo "$first $second $cached $(count)" >>"$RUN/layer"

  reset
  t0=$(now_ms)
  "$BUILD/vxogc" render --wmts "$PROXY/mapcache/wmts" --layers basemap --crs EPSG:3857 --bbox "$BBOX" \
    --size "$SIZE" -o "$RUN/vxogc.png" >/dev/null
  echo "$(( $(now_ms) - t0 )) $(count)" >>"$RUN/cli"

  reset
  t0=$(now_ms)
  gdal
  echo "$(( $(now_ms) - t0 )) $(count)" >>"$RUN/gdal"
done

python3 - "$RUN" "$N" "$DELAY_MS" <<'PY'
import statistics, sys
run, n, delay = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rows = lambda name: [list(map(float, l.split())) for l in open("%s/%s" % (run, name)) if l.strip()]
layer, cli, gdal = rows("layer"), rows("cli"), rows("gdal")
med = lambda xs: statistics.median(xs)
first, second = med([r[0] for r in layer]), med([r[1] for r in layer])
tiles = int(med([r[2] for r in layer]))
floor = tiles * delay
print("WMTS view: %d tiles of 256 x 256, %g ms added per request, %d runs (medians)" % (tiles, delay, n))
print("%-44s %10s %9s" % ("", "ms", "requests"))
print("%-44s %10.0f %9s" % ("sequential floor (%d x %g ms)" % (tiles, delay), floor, tiles))
print("%-44s %10.0f %9d" % ("tile layer, first draw (all fetched)", first, med([r[3] for r in layer]) - 1))
print("%-44s %10.1f %9d" % ("tile layer, second draw (all cached)", second, 0))
print("%-44s %10.0f %9d" % ("vxogc render, whole program", med([r[0] for r in cli]), med([r[1] for r in cli])))
print("%-44s %10.0f %9d" % ("gdal_translate (GDAL WMTS driver)", med([r[0] for r in gdal]), med([r[1] for r in gdal])))
print("first draw / floor            %.2f" % (first / floor))
print("vxogc render / gdal_translate %.2f" % (med([r[0] for r in cli]) / med([r[0] for r in gdal])))
print("second draw / first draw      %.3f" % (second / first))
PY
