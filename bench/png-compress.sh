#!/usr/bin/env bash
# `vxogc render` of one 2048 x 1280 WMS view of the sample services (Europe, many edges)
# written with each --compress setting, runs taken in turn; medians of whole-program time and
# the file's size. The program's own CPU time (user + system) shows the encoding's share;
# the whole run also waits for MapServer. The map is the same picture each time; only the PNG encoding differs.
#   usage: bench/png-compress.sh [BUILD_DIR] [ITERATIONS]     (build-bench, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
N="${2:-5}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target vxogc-cli png_encode_bench >/dev/null
bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null
source bench/common.sh
start_samples "$BUILD/samples"
URL="$SAMPLES/wms?"
render() { "$BUILD/vxogc" render --wms "$URL" --crs EPSG:4326 --bbox -10,35,30,60 --size 2048x1280 \
             --compress "$1" -o "$RUN/$1.png" >/dev/null; }
render default  # MapServer's first answer is not timed
for _ in $(seq 1 "$N"); do
  for c in fast default best; do
    /usr/bin/time -f "$c %e %U %S" -a -o "$RUN/times" "$BUILD/vxogc" render --wms "$URL" --crs EPSG:4326 \
      --bbox -10,35,30,60 --size 2048x1280 --compress "$c" -o "$RUN/$c.png" >/dev/null
  done
done
python3 - "$RUN" <<'PY'
import os, statistics, sys
run = sys.argv[1]
times = {}
for line in open(os.path.join(run, "times")):
    c, wall, user, system = line.split()
    times.setdefault(c, []).append((float(wall) * 1000, (float(user) + float(system)) * 1000))
med = lambda c, i: statistics.median(t[i] for t in times[c])
print("| --compress | whole run ms | its CPU ms | CPU vs default | file bytes |")
print("|---|---:|---:|---:|---:|")
for c in ("fast", "default", "best"):
    print(f"| {c} | {med(c, 0):.0f} | {med(c, 1):.0f} | {med(c, 1) / med('default', 1):.2f} | "
          f"{os.path.getsize(os.path.join(run, c + '.png'))} |")
PY
# Encoding alone, in process, on the same picture and on a raster map (the Natural Earth
# basemap of the same view, where the sample data has it).
"$BUILD/vxogc" render --wms "$SAMPLES/basemap?" --crs EPSG:4326 --bbox -10,35,30,60 --size 2048x1280 \
  --compress default -o "$RUN/raster.png" >/dev/null 2>&1 || true
pictures=("$RUN/default.png")
[ -s "$RUN/raster.png" ] && pictures+=("$RUN/raster.png")
echo
"$BUILD/bench/png_encode_bench" "${pictures[@]}" | sed "s|$RUN/||"

