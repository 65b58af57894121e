#!/usr/bin/env bash
# Every comparison in one go, on loopback, then one table: our figure, the peer's or the
# floor's measured in the same run, and the ratio. The scripts' own output is kept in
# bench-out/ (or $1).
#   usage: bench/run-all.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-bench-out}"
mkdir -p "$OUT"
BUILD=build-bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

echo "run-all: WMTS draw (bench/wmts-draw.sh)"
bash bench/wmts-draw.sh "$BUILD" 5 >"$OUT/wmts-draw.txt"
echo "run-all: WMTS draw over TLS, HTTP/2 against HTTP/1.1 (bench/wmts-http2.sh)"
bash bench/wmts-http2.sh "$BUILD" 5 >"$OUT/wmts-http2.txt"
echo "run-all: WMS draw with reprojection (bench/wms-draw.sh)"
bash bench/wms-draw.sh "$BUILD" 5 >"$OUT/wms-draw.txt"
echo "run-all: WMS capabilities (bench/wms-capabilities-vs-owslib.sh)"
sh bench/wms-capabilities-vs-owslib.sh >"$OUT/capabilities.txt"
echo "run-all: reprojection (bench/reproject-vs-gdalwarp.sh)"
BUILD_DIR="$PWD/$BUILD" sh bench/reproject-vs-gdalwarp.sh >"$OUT/reproject.txt"
echo "run-all: HTTP, 1000 small GETs"
"$BUILD/bench/wms/http_bench" 1000 >"$OUT/http.txt"
echo "run-all: memory, 2000 tiles at 64 MiB and at the default budget"
{ "$BUILD/bench/wms/wmts_memory_bench" --budget-mib 64; "$BUILD/bench/wms/wmts_memory_bench"; } >"$OUT/memory.txt"

python3 - "$OUT" <<'PY'
import re, sys
out = sys.argv[1]
text = lambda name: open("%s/%s" % (out, name)).read()
rows = []
def row(what, ours, base, unit, ratio):
    rows.append((what, ours, base, unit, ratio))

w = text("wmts-draw.txt")
num = lambda label: float(re.search(re.escape(label) + r"[^\n]*?\s([0-9.]+)\s+[0-9]+", w).group(1))
first, second = num("(a) tile layer, first draw"), num("(b) tile layer, second draw")
pan, cli = num("tile layer, pan by half a view"), num("vxogc render, whole program")
gdal, floor = num("(d) gdal_translate"), num("(c) floor over")
row("WMTS first draw vs GDAL WMTS", first, gdal, "ms", first / gdal)
row("WMTS first draw vs floor (6 conn.)", first, floor, "ms", first / floor)
row("WMTS second draw vs first", second, first, "ms", second / first)
row("WMTS pan by half a view vs first", pan, first, "ms", pan / first)
row("vxogc render --wmts vs gdal_translate", cli, gdal, "ms", cli / gdal)

h2 = text("wmts-http2.txt")
ms = lambda label: float(re.search(r"\| " + re.escape(label) + r" \| ([0-9.]+) \|", h2).group(1))
over1, over2, over48 = ms("HTTP/1.1, 6 connections"), ms("HTTP/2, 6 requests at once"), ms("HTTP/2, 48 requests at once")
row("WMTS first draw, TLS, HTTP/2 vs HTTP/1.1", over2, over1, "ms", over2 / over1)
row("  the same, HTTP/2 48 at once vs HTTP/1.1", over48, over1, "ms", over48 / over1)

d = text("wms-draw.txt")
whole = float(re.search(r"whole draw ([0-9.]+) ms", d).group(1))
wfloor = float(re.search(r"= ([0-9.]+) ms; whole draw / floor", d).group(1))
wcli = float(re.search(r"vxogc render, whole program ([0-9.]+) ms", d).group(1))
wgdal = float(re.search(r"gdalwarp from GDAL's WMS driver, whole program ([0-9.]+) ms", d).group(1))
row("WMS draw (reprojected) vs transfer+decode floor", whole, wfloor, "ms", whole / wfloor)
served = d[d.index("as served"):]
swhole = float(re.search(r"whole draw ([0-9.]+) ms", served).group(1))
sfloor = float(re.search(r"= ([0-9.]+) ms; whole draw / floor", served).group(1))
row("WMS draw (as served) vs transfer+decode floor", swhole, sfloor, "ms", swhole / sfloor)
row("vxogc render --wms vs GDAL WMS + gdalwarp", wcli, wgdal, "ms", wcli / wgdal)

c = text("capabilities.txt")
m = re.search(r"vxogc parse ([0-9.]+) MB/s.*OWSLib parse ([0-9.]+) MB/s", c)
row("WMS capabilities parse vs OWSLib", float(m.group(1)), float(m.group(2)), "MB/s",
    float(m.group(1)) / float(m.group(2)))
t = re.search(r"TinyXML alone parses ([0-9.]+) MB/s", c)
row("WMS capabilities parse vs TinyXML alone", float(m.group(1)), float(t.group(1)), "MB/s",
    float(m.group(1)) / float(t.group(1)))

h = re.search(r"reuse_ms ([0-9.]+) fresh_ms ([0-9.]+)", text("http.txt"))
row("1000 GETs reused vs new connections", float(h.group(1)), float(h.group(2)), "ms",
    float(h.group(1)) / float(h.group(2)))

for line in text("memory.txt").splitlines():
    mm = re.search(r"peak_rss_mib ([0-9.]+) cache_mib [0-9.]+ budget_mib ([0-9.]+)", line)
    if mm:
        row("peak RSS, 2000 tiles, budget %s MiB" % mm.group(2), float(mm.group(1)), float(mm.group(2)), "MiB",
            float(mm.group(1)) / float(mm.group(2)))

print("%-48s %10s %10s %5s %7s" % ("", "ours", "baseline", "", "ratio"))
for what, ours, base, unit, ratio in rows:
    print("%-48s %10.1f %10.1f %5s %7.2f" % (what, ours, base, unit, ratio))
print("(reprojection: see %s/reproject.txt)" % out)
PY
