#!/usr/bin/env bash
# Installs a built tree into a fresh prefix, builds the example program against the installed
# package twice (CMake's find_package, then a plain pkg-config compile line), and runs both
# and the installed vxogc against the sample services.
#   usage: scripts/check-install.sh [BUILD_DIR]     (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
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
fail() { echo "check-install: $*" >&2; exit 1; }

PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install failed"
LIBDIR="$(dirname "$(find "$PREFIX" -name 'libvxogc.so' | head -1)")"
[ -n "$LIBDIR" ] || fail "libvxogc.so was not installed"
for lib in libvxcore libvxogc; do
  soname="$(objdump -p "$LIBDIR/$lib.so" | awk '/SONAME/ {print $2}')"
  [ "$soname" = "$lib.so.0" ] || fail "$lib has SONAME '$soname', expected $lib.so.0"
done
[ -f "$PREFIX/include/vxogc/ogc/ogcwmslayer.h" ] || fail "headers are not under include/vxogc"

# Once through the CMake package ...
cmake -S examples -B "$WORK/cmake-build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null || fail "find_package(vxogc) failed"
cmake --build "$WORK/cmake-build" >/dev/null || fail "the example did not build through find_package"
# ... and once through pkg-config.
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 examples/draw_wms.cpp -o "$WORK/draw_wms_pc" $(pkg-config --cflags --libs vxogc) \
  -Wl,-rpath,"$LIBDIR" || fail "the example did not build through pkg-config"

"$PREFIX/bin/vxogc" --version >/dev/null || fail "the installed vxogc does not run"

bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null
python3 scripts/sample-services.py --port 0 --data "$BUILD/samples" --port-file "$WORK/port" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 300); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { cat "$WORK/server.log" >&2; fail "the sample services did not start"; }
URL="http://127.0.0.1:$(cat "$WORK/port")/wms"

for exe in "$WORK/cmake-build/draw_wms" "$WORK/draw_wms_pc"; do
  out="$WORK/$(basename "$exe").png"
  "$exe" "$URL" EPSG:4326 -180,-90,180,90 512x256 "$out" countries >/dev/null || fail "$exe failed"
  [ -z "${VX_KEEP_EXAMPLE_PNG:-}" ] || cp "$out" "$VX_KEEP_EXAMPLE_PNG"
  python3 - "$out" <<'PY' || fail "$exe wrote no map"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, w = 8, b"", 0
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w = struct.unpack(">I", body[:4])[0]
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
assert w == 512, "wrong width"
assert len(set(raw[1:1 + 4 * 512 * 50])) > 2 or len(set(raw)) > 3, "blank image"
PY
done
"$PREFIX/bin/vxogc" capabilities "$URL" >/dev/null || fail "the installed vxogc cannot read the sample service"
echo "check-install: installed, built through find_package and pkg-config, drew the sample map"
