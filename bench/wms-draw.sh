#!/usr/bin/env bash
# A 1024 x 768 view in EPSG:32632 (the Alps and northern Italy) from a service that only
# offers EPSG:4326, so every draw is requested in EPSG:4326 and reprojected, through a
# loopback proxy that adds 20 ms to every request. Measured in the same run:
#   - the layer's draw, split into request, decode, reprojection and presentation, and its
#     floor: one plain libcurl transfer of the same GetMap URL plus its decode;
#   - `vxogc render` as a whole program (it also encodes the PNG);
#   - GDAL's WMS driver through gdalwarp to the same view (bilinear, as the layer draws),
#     as a whole program writing a GeoTIFF;
#   - the same region in the service's own CRS, where the floor covers every step.
# The proxy keeps what it fetched once (an untimed pass per client), so a timed request
# costs the delay and the client's own work, not MapServer's rendering.
#   usage: bench/wms-draw.sh [BUILD_DIR] [ITERATIONS]     (build-bench, 5; medians reported)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
N="${2:-5}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target wms_draw_bench vxogc-cli >/dev/null
bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null

source bench/common.sh

start_samples "$BUILD/samples"
BASE="$SAMPLES"
python3 bench/delay_proxy.py "$BASE" --delay-ms 20 --remember --port-file "$RUN/proxy" &
PIDS+=($!)
wait_for "$RUN/proxy"
PROXY="http://127.0.0.1:$(cat "$RUN/proxy")"

LAYERS=rgb4326,countries4326
if [ ! -f "$BUILD/samples/naturalearth.unavailable" ] && [ -f "$BUILD/samples/basemap.conf" ]; then LAYERS=ne4326; fi
MINX=250000 MINY=4700000 MAXX=1050000 MAXY=5300000
count() { curl -s "$PROXY/__count" | python3 -c 'import json,sys; print(json.load(sys.stdin)["requests"])'; }
reset() { curl -s -X POST "$PROXY/__reset" >/dev/null; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cat >"$RUN/wms.xml" <<EOF
<GDAL_WMS>
  <Service name="WMS"><Version>1.1.1</Version><ServerUrl>$PROXY/wms4326?</ServerUrl>
    <SRS>EPSG:4326</SRS><ImageFormat>image/png</ImageFormat><Layers>$LAYERS</Layers><Styles></Styles></Service>
  <DataWindow><UpperLeftX>-180</UpperLeftX><UpperLeftY>90</UpperLeftY><LowerRightX>180</LowerRightX>
    <LowerRightY>-90</LowerRightY><SizeX>4194304</SizeX><SizeY>2097152</SizeY></DataWindow>
  <Projection>EPSG:4326</Projection><BandsCount>3</BandsCount>
</GDAL_WMS>
EOF
gdal() {
  rm -f "$RUN/gdal.tif"
  GDAL_ENABLE_WMS_CACHE=NO GDAL_HTTP_TIMEOUT=60 gdalwarp -q -overwrite -t_srs EPSG:32632 \
    -te "$MINX" "$MINY" "$MAXX" "$MAXY" -ts 1024 768 -r bilinear -of GTiff "$RUN/wms.xml" "$RUN/gdal.tif" >/dev/null
}
cli() {
  "$BUILD/vxogc" render --wms "$PROXY/wms4326" --layers "$LAYERS" --crs EPSG:32632 \
    --bbox "$MINX,$MINY,$MAXX,$MAXY" --size 1024x768 -o "$RUN/vxogc.png" >/dev/null
}
timed() {  # command; prints its wall time in ms
  local t; t=$(now_ms); "$@"; echo $(( $(now_ms) - t ))
}

# Untimed passes: the proxy learns every answer each client asks for.
cli; gdal
reset; cli; CLI_REQ=$(count)
reset; gdal; GDAL_REQ=$(count)

echo "wms-draw: 1024x768 EPSG:32632 view of $LAYERS from /wms4326 (EPSG:4326 only), 20 ms proxy, medians of $N"
"$BUILD/bench/wms_draw_bench" "$PROXY/wms4326" EPSG:32632 "$MINX,$MINY,$MAXX,$MAXY" "$LAYERS" "$N"
# The same region in the service's own CRS: no reprojection, so the floor measures
# everything the draw has to do.
echo "wms-draw: the same region in EPSG:4326, as served"
"$BUILD/bench/wms_draw_bench" "$PROXY/wms4326" EPSG:4326 "6,42.25,14,48.25" "$LAYERS" "$N"
CLI_MS=$(for _ in $(seq 1 "$N"); do timed cli; done | median)
GDAL_MS=$(for _ in $(seq 1 "$N"); do timed gdal; done | median)
echo "wms-draw: vxogc render, whole program $CLI_MS ms, $CLI_REQ requests"
echo "wms-draw: gdalwarp from GDAL's WMS driver, whole program $GDAL_MS ms, $GDAL_REQ requests"
# WMS_DRAW_KEEP=DIR keeps both pictures, to compare by eye.
if [ -n "${WMS_DRAW_KEEP:-}" ]; then mkdir -p "$WMS_DRAW_KEEP"; cp "$RUN/vxogc.png" "$RUN/gdal.tif" "$WMS_DRAW_KEEP/"; fi
