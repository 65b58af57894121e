#!/usr/bin/env bash
# The 48-tile WMTS first draw through TLS, HTTP/2 against HTTP/1.1, with 10 ms added each
# way between client and server (20 ms a round trip). nginx serves a static capabilities
# document (RESTful tile template) and 256 x 256 PNG tiles made here for levels 0..4 of
# GoogleMapsCompatible, with a throw-away CA and certificate for 127.0.0.1.
# The delay comes from netem on the loopback of a network namespace made for the run where
# the kernel has netem, else from bench/tcp_delay_proxy.py (bytes delayed in each
# direction, handshake round trip included); the output says which.
# Each run is a fresh wmts_draw_bench process, the modes alternating, so no connection
# outlives a run:
#   h2     HTTP/2 (ALPN), the layer's default of 6 requests at once: streams on one connection
#   h1     HTTP/1.1, 6 requests at once: up to 6 connections
#   h2x48  HTTP/2 with 48 requests at once (WMTS_CONNECTIONS=48), what streams allow
# nginx's access log gives each run's protocol, tile requests and distinct connections.
#   usage: bench/wmts-http2.sh [BUILD_DIR] [RUNS]     (build-bench, 5; medians reported)
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
N="${2:-5}"
ONE_WAY_MS=10
SELF="$PWD/bench/wmts-http2.sh"

if [ -z "${WMTS_HTTP2_INNER:-}" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target wmts_draw_bench >/dev/null
  # netem on a namespace's own loopback delays nothing else on the machine.
  NS="unshare -n"; [ "$(id -u)" = 0 ] || NS="unshare -rn"
  if $NS sh -c 'ip link set lo up && tc qdisc add dev lo root netem delay 1ms' >/dev/null 2>&1; then
    WMTS_HTTP2_INNER=netem exec $NS bash "$SELF" "$BUILD" "$N"
  fi
  WMTS_HTTP2_INNER=proxy exec bash "$SELF" "$BUILD" "$N"
fi
if [ "$WMTS_HTTP2_INNER" = netem ]; then
  ip link set lo up
  tc qdisc add dev lo root netem delay "${ONE_WAY_MS}ms"
  DELAY="netem delay ${ONE_WAY_MS}ms on the loopback of a network namespace"
else
  DELAY="no netem in this kernel: bench/tcp_delay_proxy.py, ${ONE_WAY_MS} ms each way"
fi
BIN="$PWD/$BUILD/bench/wmts_draw_bench"
[ -x "$BIN" ] || { echo "wmts-http2: $BIN missing" >&2; exit 1; }

source bench/common.sh

# A CA and a server certificate for 127.0.0.1, EC P-256.
mkdir -p "$RUN/pki"
(
  cd "$RUN/pki"
  printf 'basicConstraints = critical, CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1\n' >server.ext
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key 2>/dev/null
  openssl req -new -x509 -key ca.key -subj /CN=wmts-http2-ca -days 1 -out ca.pem \
    -addext 'basicConstraints = critical, CA:TRUE' -addext 'keyUsage = critical, keyCertSign' 2>/dev/null
  openssl req -new -key server.key -subj /CN=127.0.0.1 -out server.csr 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 1 -extfile server.ext \
    -out server.pem 2>/dev/null
)

# Tiles for levels 0..4: PNGs written by hand, a random colour per 4 x 4 block (some
# 12 KB a tile, in the range of real map tiles).
python3 - "$RUN/www/tiles" <<'PY'
import os, random, struct, sys, zlib
root = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
for z in range(5):
    for row in range(2 ** z):
        d = os.path.join(root, str(z), str(row))
        os.makedirs(d)
        for col in range(2 ** z):
            rnd = random.Random("%d/%d/%d" % (z, row, col))
            raw = bytearray()
            for by in range(64):
                line = b"".join(bytes(rnd.randrange(256) for _ in range(3)) * 4 for _ in range(64))
                raw += (b"\0" + line) * 4
            png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
            with open(os.path.join(d, "%d.png" % col), "wb") as f:
                f.write(png)
PY

mkdir -p "$RUN/nginx/logs"
NGINX_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
P="$RUN/nginx/"
{
  # As root, nginx would hand its temp directories to "nobody".
  [ "$(id -u)" = 0 ] && echo "user root;"
  cat <<EOF
worker_processes 1;
pid ${P}nginx.pid;
error_log ${P}error.log warn;
events { worker_connections 256; }
http {
  client_body_temp_path ${P}client_body; proxy_temp_path ${P}proxy; fastcgi_temp_path ${P}fastcgi;
  uwsgi_temp_path ${P}uwsgi; scgi_temp_path ${P}scgi;
  types { image/png png; application/xml xml; }
  log_format run "\$server_protocol \$connection \$status \$body_bytes_sent \$uri \$ssl_protocol";
  access_log ${P}access.log run;
  server {
    listen 127.0.0.1:${NGINX_PORT} ssl http2;
    ssl_certificate $RUN/pki/server.pem;
    ssl_certificate_key $RUN/pki/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $RUN/www;
  }
}
EOF
} >"$RUN/nginx/nginx.conf"
nginx -p "$RUN/nginx" -c "$RUN/nginx/nginx.conf" -g 'daemon off; master_process off;' \
  >"$RUN/nginx/stdout.log" 2>&1 &
PIDS+=($!)
wait_for "$RUN/nginx/nginx.pid"

PORT=$NGINX_PORT
if [ "$WMTS_HTTP2_INNER" = proxy ]; then
  python3 bench/tcp_delay_proxy.py "$NGINX_PORT" --delay-ms "$ONE_WAY_MS" --port-file "$RUN/proxy" &
  PIDS+=($!)
  wait_for "$RUN/proxy"
  PORT=$(cat "$RUN/proxy")
fi
BASE="https://127.0.0.1:$PORT"

mkdir -p "$RUN/www/wmts/1.0.0"
python3 - "$BASE" >"$RUN/www/wmts/1.0.0/WMTSCapabilities.xml" <<'PY'
import sys
base = sys.argv[1]
H = 20037508.3427892
matrices = "".join("""
      <TileMatrix><ows:Identifier>%d</ows:Identifier><ScaleDenominator>%.10f</ScaleDenominator>
        <TopLeftCorner>%.7f %.7f</TopLeftCorner><TileWidth>256</TileWidth><TileHeight>256</TileHeight>
        <MatrixWidth>%d</MatrixWidth><MatrixHeight>%d</MatrixHeight></TileMatrix>"""
    % (z, 559082264.0287178 / 2 ** z, -H, H, 2 ** z, 2 ** z) for z in range(5))
print("""<?xml version="1.0" encoding="UTF-8"?>
<Capabilities xmlns="http://www.opengis.net/wmts/1.0" xmlns:ows="http://www.opengis.net/ows/1.1"
    xmlns:xlink="http://www.w3.org/1999/xlink" version="1.0.0">
  <ows:ServiceIdentification><ows:Title>wmts-http2 bench</ows:Title>
    <ows:ServiceType>OGC WMTS</ows:ServiceType><ows:ServiceTypeVersion>1.0.0</ows:ServiceTypeVersion>
  </ows:ServiceIdentification>
  <Contents>
    <Layer>
      <ows:Title>tiles</ows:Title><ows:Identifier>tiles</ows:Identifier>
      <ows:WGS84BoundingBox><ows:LowerCorner>-180 -85.0511287798</ows:LowerCorner>
        <ows:UpperCorner>180 85.0511287798</ows:UpperCorner></ows:WGS84BoundingBox>
      <Style isDefault="true"><ows:Identifier>default</ows:Identifier></Style>
      <Format>image/png</Format>
      <TileMatrixSetLink><TileMatrixSet>GoogleMapsCompatible</TileMatrixSet></TileMatrixSetLink>
      <ResourceURL format="image/png" resourceType="tile"
          template="%s/tiles/{TileMatrix}/{TileRow}/{TileCol}.png"/>
    </Layer>
    <TileMatrixSet>
      <ows:Identifier>GoogleMapsCompatible</ows:Identifier>
      <ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>
      <WellKnownScaleSet>urn:ogc:def:wkss:OGC:1.0:GoogleMapsCompatible</WellKnownScaleSet>%s
    </TileMatrixSet>
  </Contents>
</Capabilities>""" % (base, matrices))
PY

# Level 4 (16 x 16 tiles), columns 4..11 and rows 1..6 at 256 pixels a tile, 1 m inside
# the block's edges so that no tile only touches the view. The view stays north of the
# equator: one that holds the point (0 m, 90 m) is taken to hold a pole, and the layer asks
# for all 256 tiles of the level (VxCrs::projectTo reads the pole in the target's units).
BBOX=$(python3 -c '
H = 20037508.342789244; T = 2 * H / 16
print("%.3f,%.3f,%.3f,%.3f" % (-H + 4 * T + 1, H - 7 * T + 1, -H + 12 * T - 1, H - 1 * T - 1))')
SIZE=2048x1536
TILES=48

# From the access log of one run: protocol(s), tile requests of the first draw, distinct
# connections for them, distinct connections in all (capabilities included); fails on
# anything but 200.
from_log() {
  python3 - "$RUN/nginx/access.log" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
bad = [r for r in rows if r[2] != "200"]
if bad:
    sys.exit("wmts-http2: nginx answered %s" % " ".join(r[2] for r in bad))
tiles = [r for r in rows if r[4].startswith("/tiles/")]
print("%s %d %d %d" % ("+".join(sorted({r[0] + "," + r[5] for r in rows})), len(tiles), len({r[1] for r in tiles}),
                       len({r[1] for r in rows})))
PY
}

# One fresh process per run. It draws three times (fresh, again, panned); only the first
# draw is timed here, and the access log is read as soon as it ends, so that it holds the
# negotiation and the first draw's tiles only.
draw() {  # MODE; prints "first_ms" and from_log's fields
  local version=2 conns=6 ready first rest log
  case "$1" in h1) version=1.1 ;; h2x48) conns=48 ;; esac
  : >"$RUN/nginx/access.log"   # nginx appends, so it writes at the new end
  coproc DRV { WMTS_HTTP_VERSION=$version WMTS_CA_BUNDLE="$RUN/pki/ca.pem" WMTS_CONNECTIONS=$conns \
    "$BIN" "$BASE/wmts/1.0.0/WMTSCapabilities.xml" tiles EPSG:3857 "$BBOX" "$SIZE" --step; }
  local out=${DRV[0]} in=${DRV[1]} pid=$DRV_PID
  read -r ready <&"$out"
  echo >&"$in"; read -r first <&"$out"
  log=$(from_log)
  echo >&"$in"; read -r rest <&"$out"
  echo >&"$in"; read -r rest <&"$out"
  wait "$pid"   # a failed tile fails the run
  echo "$first $log"
}
# The delay as a client sees it: TCP handshake, TLS 1.3 handshake and one request, one
# round trip each on a new connection; medians of 5.
CALIBRATION=$(for _ in 1 2 3 4 5; do
  curl -s --http1.1 --cacert "$RUN/pki/ca.pem" -o /dev/null -w '%{time_connect} %{time_appconnect} %{time_total}\n' \
    "$BASE/tiles/4/3/5.png"; done | python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin]
print("%.0f / %.0f / %.0f" % tuple(1000 * statistics.median(r[i] for r in rows) for i in range(3)))')

MODES="h2 h1 h2x48"
# Untimed: one pass of each mode warms the page cache and the binary.
for m in $MODES; do r=$(draw "$m"); done
: >"$RUN/results"
for i in $(seq 1 "$N"); do
  for m in $MODES; do
    r=$(draw "$m")
    echo "$m $r" >>"$RUN/results"
  done
done

python3 - "$RUN/results" "$N" "$SIZE" "$TILES" "$ONE_WAY_MS" "$DELAY" "$CALIBRATION" <<'PY'
import statistics, sys
path, n, size, tiles, one_way, delay, calibration = sys.argv[1:]
n, tiles, rtt = int(n), int(tiles), 2 * float(one_way)
rows = {}
for l in open(path):
    m, first, proto, ntiles, tconns, conns = l.split()
    rows.setdefault(m, []).append((float(first), proto, int(ntiles), int(tconns), int(conns)))
med = lambda m, i: statistics.median(r[i] for r in rows[m])
span = lambda m, i: "%d" % min(r[i] for r in rows[m]) if min(r[i] for r in rows[m]) == max(r[i] for r in rows[m]) \
    else "%d-%d" % (min(r[i] for r in rows[m]), max(r[i] for r in rows[m]))
print("WMTS view %s, level 4 (columns 4..11, rows 1..6), %d tiles of 256 x 256; %g ms round trip (%s); %d runs, medians"
      % (size, tiles, rtt, delay, n))
print("curl, one tile on a new connection: TCP connected / TLS done / answered after %s ms (%g / %g / %g expected%s)"
      % (calibration, rtt, 2 * rtt, 3 * rtt, "" if delay.startswith("netem") else
         "; the proxy accepts at once and holds the first bytes a round trip instead"))
print()
print("| mode | first draw ms | protocol | tile requests | connections (tiles) | connections (all) | vs HTTP/1.1 |")
print("|---|---:|---|---:|---:|---:|---:|")
names = {"h2": "HTTP/2, 6 requests at once", "h1": "HTTP/1.1, 6 connections",
         "h2x48": "HTTP/2, 48 requests at once"}
h1 = med("h1", 0)
for m in ("h2", "h1", "h2x48"):
    protos = sorted({r[1] for r in rows[m]})
    print("| %s | %.1f | %s | %s | %s | %s | %.2f |" % (names[m], med(m, 0), "/".join(protos), span(m, 2),
                                                   span(m, 3), span(m, 4), med(m, 0) / h1))
print()
print("HTTP/2 / HTTP/1.1 %.2f   HTTP/2 x48 / HTTP/1.1 %.2f   floors: %d rounds of 6 = %.0f ms, one round %.0f ms"
      % (med("h2", 0) / h1, med("h2x48", 0) / h1, -(-tiles // 6), -(-tiles // 6) * rtt, rtt))
for m in rows:
    if any(r[2] != tiles for r in rows[m]):
        print("NOTE: %s did not ask for exactly %d tiles in every run" % (m, tiles))
PY
