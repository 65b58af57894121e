#!/usr/bin/env bash
# Installs a built tree into a fresh prefix, builds the example program against the installed
# package twice (CMake's find_package, then a plain pkg-config compile line), and runs both
# and the installed vxogc against the sample services.
#   usage: scripts/check-install.sh [BUILD_DIR]     (default: build, already built)
# VX_KEEP_EXAMPLE_PNG=FILE keeps a copy of the map the example drew.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-install: $*" >&2; exit 1; }
[ -f "${1:-build}/CMakeCache.txt" ] || fail "${1:-build} is not a configured build directory"
BUILD="$(cd "${1:-build}" && pwd)"
WORK="$(mktemp -d /tmp/vxogc-install.XXXXXX)"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log" >&2; fail "cmake --install $BUILD failed"; }
PC="$(find "$PREFIX" -name vxogc.pc | head -1)"
[ -n "$PC" ] || fail "vxogc.pc was not installed"
LIBDIR="$(dirname "$(dirname "$PC")")"
for lib in libvxcore libvxogc; do
  [ -f "$LIBDIR/$lib.so" ] || fail "$lib.so is not in $LIBDIR"
  soname="$(objdump -p "$LIBDIR/$lib.so" | awk '/SONAME/ {print $2}')"
  [ "$soname" = "$lib.so.0" ] || fail "$lib has SONAME '$soname', expected $lib.so.0"
done
[ -f "$PREFIX/include/vxogc/ogc/ogcwmslayer.h" ] || fail "headers are not under include/vxogc"
# Internals stay out of the package: their headers are not installed ...
for h in ogc/http/transfer.h ogc/http/attempt.h ogc/http/retry.h ogc/http/target.h ogc/http/outcome.h \
         ogc/http/answer.h ogc/http/heldexchange.h ogc/MemInput.h vx/xmlnestingguard.h; do
  [ ! -e "$PREFIX/include/vxogc/$h" ] || fail "the internal header $h is installed"
done
# ... every installed header includes the others as <vxogc/...> ...
if grep -rnE '#include "(vx|ogc)/' "$PREFIX/include/vxogc"; then
  fail "installed headers include each other without the vxogc/ prefix"
fi
# ... and their symbols are not exported, while the API is.
exported="$(nm -D --defined-only -C "$LIBDIR/libvxcore.so" "$LIBDIR/libvxogc.so" | cut -d' ' -f3-)"
# (the GIF codec's animation writer is API: vxogc render --animate uses it)
internal="$(grep -E '^(vxhttp::|VxHeldExchange::|VxXmlNestingGuard::|MemInput::|VxJpegHandler::|VxGifHandler::|\(anonymous namespace\)::)' <<<"$exported" |
  grep -vE '^VxGifHandler::(encodeAnimation|writeAnimation)\(' || true)"
[ -z "$internal" ] || fail "internal symbols are exported: $(head -5 <<<"$internal")"
for api in 'httpGet(' 'VxOgcWmsLayer::VxOgcWmsLayer(' 'VxMapView::' 'vxHttpSetLimits(' 'CreatePluginInstance'; do
  grep -qF "$api" <<<"$exported" || fail "the API symbol $api is not exported"
done
# The program must find the libraries through its own run path, not the build tree's.
runpath="$(objdump -p "$PREFIX/bin/vxogc" | awk '/RUNPATH|RPATH/ {print $2}')"
case "$runpath" in
  *"$BUILD"*|"") fail "the installed vxogc has run path '$runpath'" ;;
esac
env -u LD_LIBRARY_PATH "$PREFIX/bin/vxogc" --version >/dev/null ||
  fail "the installed vxogc does not run (run path '$runpath')"

# Once through the CMake package ...
cmake -S examples -B "$WORK/cmake-build" -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/cmake.log" 2>&1 ||
  { cat "$WORK/cmake.log" >&2; fail "find_package(vxogc) failed for examples/"; }
cmake --build "$WORK/cmake-build" >"$WORK/cmake.log" 2>&1 ||
  { cat "$WORK/cmake.log" >&2; fail "the example did not build through find_package"; }
# ... and once through pkg-config, with every installed header in one unit so that a header
# reaching for a file that is not installed shows here.
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
(cd "$PREFIX/include" && find vxogc -name '*.h' | sed 's|^\(.*\)|#include <\1>|') >"$WORK/all.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 -fsyntax-only "$WORK/all.cpp" $(pkg-config --cflags vxogc) ||
  fail "the installed headers do not compile on their own"
# shellcheck disable=SC2046
c++ -std=c++17 examples/draw_wms.cpp -o "$WORK/draw_wms_pc" $(pkg-config --cflags --libs vxogc) \
  -Wl,-rpath,"$LIBDIR" || fail "the example did not build through pkg-config"

bash scripts/make-sample-data.sh "$BUILD/samples" >"$WORK/samples.log" 2>&1 ||
  { cat "$WORK/samples.log" >&2; fail "could not make the sample data in $BUILD/samples"; }
python3 scripts/sample-services.py --port 0 --data "$BUILD/samples" --port-file "$WORK/port" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 300); do
  [ -s "$WORK/port" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; fail "the sample services exited"; }
  sleep 0.1
done
[ -s "$WORK/port" ] || { cat "$WORK/server.log" >&2; fail "the sample services did not start"; }
URL="http://127.0.0.1:$(cat "$WORK/port")/wms"

for exe in "$WORK/cmake-build/draw_wms" "$WORK/draw_wms_pc"; do
  out="$WORK/$(basename "$exe").png"
  env -u LD_LIBRARY_PATH "$exe" "$URL" EPSG:4326 -180,-90,180,90 512x256 "$out" countries >/dev/null ||
    fail "$exe failed"
  [ -z "${VX_KEEP_EXAMPLE_PNG:-}" ] || cp "$out" "$VX_KEEP_EXAMPLE_PNG"
  # Decodes the PNG and looks for the countries' fill (samples/README.md) where Rectania
  # (lon 0..20, lat 40..55) lies, and white in Westland's hole (lon -105..-95, lat 32..42).
  why="$(python3 - "$out" <<'PY'
import struct, sys, zlib
def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "not a PNG"
    pos, idat, ihdr = 8, b"", None
    while pos + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", data[pos + 8:pos + 21])
        elif kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    if not ihdr:
        return "no IHDR"
    w, h, depth, ctype, _, _, interlace = ihdr
    if (w, h) != (512, 256):
        return "size %dx%d, expected 512x256" % (w, h)
    if depth != 8 or ctype not in (2, 6) or interlace:
        return "unexpected PNG layout (depth %d, colour type %d)" % (depth, ctype)
    bpp = 4 if ctype == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    px = lambda lon, lat: tuple(rows[int((90 - lat) * h / 180)][int((lon + 180) * w / 360) * bpp:][:3])
    fill = (120, 200, 120)
    if px(10, 47) != fill:
        return "pixel inside Rectania is %s, expected the countries' fill %s" % (px(10, 47), fill)
    if px(-100, 37) == fill:
        return "Westland's hole is filled"
    green = sum(1 for r in rows for i in range(0, stride, bpp) if tuple(r[i:i + 3]) == fill)
    if not 0.01 < green / (w * h) < 0.5:
        return "countries' fill covers %.1f%% of the map" % (100.0 * green / (w * h))
    return ""
print(main(sys.argv[1]))
PY
)" || fail "could not check $out"
  [ -z "$why" ] || fail "$(basename "$exe") drew a wrong map: $why"
done
env -u LD_LIBRARY_PATH "$PREFIX/bin/vxogc" capabilities "$URL" >/dev/null ||
  fail "the installed vxogc cannot read the sample service"
echo "check-install: installed into a fresh prefix, built the example through find_package and pkg-config, both drew the sample countries"
