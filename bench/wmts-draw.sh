#!/usr/bin/env bash
# A WMTS view of 8 x 6 = 48 tiles of 256 x 256 (Google Maps level 6, Europe) from MapCache,
# through a loopback proxy that adds 20 ms to every request: the tile layer's first draw
# (fresh layer, every tile fetched) and second draw (same layer, every tile cached), next
# to the sequential floor (48 x 20 ms), to `vxogc render` as a whole program and to GDAL's
# WMTS driver (gdal_translate) on the same view, all measured in the same run.
# An untimed pass without the proxy fills MapCache's tile cache and shows, from the
# server's own log, how many tiles each client asks for. A tile MapCache has cached still
# costs a CGI start (tens of ms), so by default the proxy also keeps what it has fetched
# once (a second untimed pass) and a timed request costs the delay and the client's own
# work; WMTS_DRAW_FORWARD=1 forwards every request to MapCache instead.
# The layer fetches over WMTS_CONNECTIONS connections at once (6, the default), so its
# floor is ceil(48 / 6) x 20 ms; the sequential floor is printed beside it.
#   usage: bench/wmts-draw.sh [BUILD_DIR] [ITERATIONS]     (build-bench, 5; medians reported)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
N="${2:-5}"
DELAY_MS=20
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target wmts_draw_bench vxogc-cli >/dev/null
bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null
if [ ! -f "$BUILD/samples/basemap.conf" ]; then
  echo "wmts-draw: no Natural Earth basemap for MapCache to serve (see scripts/make-sample-data.sh)" >&2
  exit 1
fi

source bench/common.sh

start_samples "$BUILD/samples"
BASE="$SAMPLES"
REMEMBER=--remember; MODE="proxy keeps answers after an untimed pass"
if [ "${WMTS_DRAW_FORWARD:-0}" = 1 ]; then REMEMBER=; MODE="proxy forwards every request to MapCache"; fi
python3 bench/delay_proxy.py "$BASE" --delay-ms "$DELAY_MS" $REMEMBER --port-file "$RUN/proxy" &
PIDS+=($!)
wait_for "$RUN/proxy"
PROXY="http://127.0.0.1:$(cat "$RUN/proxy")"

# Level 6 (64 x 64 tiles), columns 30..37 and rows 18..23, 1 m inside the block's edges so
# that no client has to decide about a tile that only touches the view.
read -r BBOX ULX ULY LRX LRY < <(python3 - <<'PY'
H = 20037508.342789244
T = 2 * H / 64
minx, maxx = -H + 30 * T + 1, -H + 38 * T - 1
miny, maxy = H - 24 * T + 1, H - 18 * T - 1
print("%.3f,%.3f,%.3f,%.3f %.3f %.3f %.3f %.3f" % (minx, miny, maxx, maxy, minx, maxy, maxx, miny))
PY
)
TILES=48
SIZE=2048x1536

count() { curl -s "$PROXY/__count" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["requests"], d["images"])'; }
reset() { curl -s -X POST "$PROXY/__reset" >/dev/null; }
server_tiles() {  # tile requests in the server's log since its last reset
  curl -s "$BASE/__stats" | python3 -c '
import json, re, sys
log = json.load(sys.stdin)["log"]
print(sum(1 for l in log if re.search(r"request=gettile|/1\.0\.0/.*\.png", l, re.I)))'
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

draw() {  # URL, then optional --step
  "$BUILD/bench/wmts_draw_bench" "$1/mapcache/wmts" basemap EPSG:3857 "$BBOX" "$SIZE" "${@:2}"
}
cli() {
  "$BUILD/vxogc" render --wmts "$1/mapcache/wmts" --layers basemap --crs EPSG:3857 --bbox "$BBOX" \
    --size "$SIZE" -o "$RUN/vxogc.png" >/dev/null
}
gdal() {  # a fresh, unused disk cache each time
  rm -rf "$RUN/gdal-cache"; mkdir -p "$RUN/gdal-cache"
  GDAL_DEFAULT_WMS_CACHE_PATH="$RUN/gdal-cache" GDAL_ENABLE_WMS_CACHE=NO GDAL_HTTP_TIMEOUT=60 \
    gdal_translate -q -of PNG -projwin "$ULX" "$ULY" "$LRX" "$LRY" -outsize "${SIZE%x*}" "${SIZE#*x}" \
    "WMTS:$1/mapcache/wmts?SERVICE=WMTS&REQUEST=GetCapabilities,layer=basemap,tilematrixset=GoogleMapsCompatible" \
    "$RUN/gdal.png" >/dev/null
}
# One fresh layer; the proxy's count read after each of its two draws.
layer_run() {
  coproc DRV { draw "$PROXY" --step; }
  local out=${DRV[0]} in=${DRV[1]} pid=$DRV_PID ready first second pan c1 c2 c3
  read -r ready <&"$out"
  reset; echo >&"$in"; read -r first <&"$out"; c1=$(count)
  reset; echo >&"$in"; read -r second <&"$out"; c2=$(count)
  reset; echo >&"$in"; read -r pan <&"$out"; c3=$(count)
  wait "$pid"
  echo "$first $second $c1 $c2 $pan $c3"
}

# Untimed: MapCache renders every tile once; the server's log says what each client asked.
curl -s -X POST "$BASE/__reset" >/dev/null; draw "$BASE" >/dev/null; LAYER_SEEN=$(server_tiles)
curl -s -X POST "$BASE/__reset" >/dev/null; gdal "$BASE"; GDAL_SEEN=$(server_tiles)
TILE_URL="$BASE/mapcache/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=basemap&STYLE=default&FORMAT=image/png&TILEMATRIXSET=GoogleMapsCompatible&TILEMATRIX=6&TILEROW=20&TILECOL=33"
CACHED_MS=$(for _ in 1 2 3 4 5; do curl -s -o /dev/null -w '%{time_total}\n' "$TILE_URL"; done |
  python3 -c 'import statistics,sys; print("%.0f" % (1000 * statistics.median(float(l) for l in sys.stdin)))')
if [ -n "$REMEMBER" ]; then draw "$PROXY" >/dev/null; cli "$PROXY"; gdal "$PROXY"; fi

: >"$RUN/layer"; : >"$RUN/cli"; : >"$RUN/gdal"
for _ in $(seq 1 "$N"); do
  layer_run >>"$RUN/layer"
  reset; t0=$(now_ms); cli "$PROXY"; echo "$(( $(now_ms) - t0 )) $(count)" >>"$RUN/cli"
  reset; t0=$(now_ms); gdal "$PROXY"; echo "$(( $(now_ms) - t0 )) $(count)" >>"$RUN/gdal"
done

python3 - "$RUN" "$N" "$DELAY_MS" "$TILES" "$LAYER_SEEN" "$GDAL_SEEN" "$CACHED_MS" "$MODE" "$SIZE" \
  "${WMTS_CONNECTIONS:-6}" <<'PY'
import math, statistics, sys
run, n, delay, tiles, layer_seen, gdal_seen, cached, mode, size, conns = sys.argv[1:]
n, delay, tiles, conns = int(n), float(delay), int(tiles), int(conns)
rows = lambda name: [list(map(float, l.split())) for l in open("%s/%s" % (run, name)) if l.strip()]
med = lambda rs, i: statistics.median(r[i] for r in rs)
layer, cli, gdal = rows("layer"), rows("cli"), rows("gdal")
sequential = tiles * delay
floor = math.ceil(tiles / conns) * delay
first, second, g = med(layer, 0), med(layer, 1), med(gdal, 0)
req = lambda rs, i, j: "%d (%d img)" % (med(rs, i), med(rs, j))
print("WMTS view %s, %d tiles of 256 x 256 needed; %g ms added per request; %s; %d runs, medians"
      % (size, tiles, delay, mode, n))
print("tile requests MapCache saw in the untimed pass: tile layer %s, gdal %s; a cached tile straight"
      " from MapCache %s ms" % (layer_seen, gdal_seen, cached))
print("%-40s %9s  %s" % ("", "ms", "requests through the proxy"))
print("%-40s %9.0f  %d" % ("    sequential floor (%d x %g ms)" % (tiles, delay), sequential, tiles))
print("%-40s %9.0f  %d" % ("(c) floor over %d connections" % conns, floor, tiles))
print("%-40s %9.0f  %s" % ("(a) tile layer, first draw (fresh)", first, req(layer, 2, 3)))
print("%-40s %9.1f  %s" % ("(b) tile layer, second draw (same layer)", second, req(layer, 4, 5)))
print("%-40s %9.0f  %s" % ("    tile layer, pan by half a view", med(layer, 6), req(layer, 7, 8)))
print("%-40s %9.0f  %s" % ("    vxogc render, whole program", med(cli, 0), req(cli, 1, 2)))
print("%-40s %9.0f  %s" % ("(d) gdal_translate, whole program", g, req(gdal, 1, 2)))
print("first draw / floor(%d) %.2f   first draw / gdal %.2f   vxogc render / gdal %.2f   second draw %.1f ms"
      % (conns, first / floor, first / g, med(cli, 0) / g, second))
if med(layer, 4) != 0:
    print("NOTE: the second draw made requests; its tiles did not all come from the layer's cache")
PY
