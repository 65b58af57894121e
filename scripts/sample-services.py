#!/usr/bin/env python3
"""Loopback HTTP front for the sample MapServer.

Serves /wms and /wcs (map "world"), /wms111 (the same map behaving like a server that
speaks WMS 1.1.1 only), /wms4326 (map "wgs84"), /wmst (map "timeseries", WMS with a time
dimension), /wmsq (map "quarterly", a time dimension without a default), /basemap (map "basemap", Natural Earth,
WMS and WCS; 404 when that data is unavailable) and /basemap111 (that map as a WMS 1.1.1
server) by running mapserv once per request as CGI and passing its answer back unchanged.
/mapcache (and /mapcache-rest, RESTful only) runs MapCache the same way: WMTS, and XYZ tiles
under /mapcache/gmaps/<tileset>@<grid>/{z}/{x}/{y}.png. /xyz/basemap.json is a TileJSON
document for those XYZ tiles of the basemap. /ogcapi is a small OGC API (Tiles and Maps)
over the basemap: JSON documents written here, official tile matrix set definitions from
samples/ogcapi/, tiles from MapCache's basemap tile sets and maps from mapserv (WMS 1.3.0
GetMap); see samples/README.md for its layout. /ogcapi and /xyz answer 404 without the
basemap.
Also keeps a request log for tests:
  GET  /__stats  -> {"requests": N, "log": ["GET /wms?...", ...]}  (last 200 lines)
  POST /__reset  -> clears the counter and the log
Binds to 127.0.0.1 only; stops on SIGTERM or SIGINT.
"""

import argparse
import collections
import http.server
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAPSERV_PATHS = ("/usr/bin/mapserv", "/usr/lib/cgi-bin/mapserv")
MAPCACHE_PATHS = ("/usr/lib/cgi-bin/mapcache", "/usr/bin/mapcache")
MAPCACHE_ROOTS = ("/mapcache", "/mapcache-rest")
# Request path -> map served there (DATA/<map>.conf names its mapfile).
SERVICE_MAPS = {"/wms": "world", "/wcs": "world", "/wms111": "world", "/wms4326": "wgs84",
                "/wmst": "timeseries", "/wmsq": "quarterly", "/basemap": "basemap", "/basemap111": "basemap"}
# Paths whose server knows WMS 1.1.1 only.
ONLY_WMS111 = ("/wms111", "/basemap111")
LOG_LENGTH = 200
MAPSERV_TIMEOUT = 60
GDALTRANSFORM_TIMEOUT = 20


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.log = collections.deque(maxlen=LOG_LENGTH)

    def add(self, line):
        with self.lock:
            self.count += 1
            self.log.append(line)

    def snapshot(self):
        with self.lock:
            return {"requests": self.count, "log": list(self.log)}

    def reset(self):
        with self.lock:
            self.count = 0
            self.log.clear()


def only_wms111(query):
    """Makes a GetCapabilities request ask for 1.1.1, as a server knowing no later version
    answers any version with its own."""
    params = urllib.parse.parse_qsl(query, keep_blank_values=True)
    if not any(k.lower() == "request" and v.lower() == "getcapabilities" for k, v in params):
        return query
    params = [(k, v) for k, v in params if k.lower() not in ("version", "wmtver")]
    params.append(("VERSION", "1.1.1"))
    return urllib.parse.urlencode(params)


def split_cgi_output(out):
    """Splits a CGI answer into (status, reason, [(name, value)], body)."""
    end = out.find(b"\r\n\r\n")
    sep = 4
    lf = out.find(b"\n\n")
    if lf != -1 and (end == -1 or lf < end):
        end, sep = lf, 2
    if end == -1:
        return 502, "Bad Gateway", [("Content-Type", "text/plain")], b"the CGI program sent no header\n"
    status, reason, headers = 200, "OK", []
    for raw in out[:end].split(b"\n"):
        line = raw.rstrip(b"\r").decode("latin-1")
        if not line or ":" not in line:
            continue
        name, value = line.split(":", 1)
        name, value = name.strip(), value.strip()
        if name.lower() == "status":
            code, _, text = value.partition(" ")
            status, reason = int(code), (text or "")
        else:
            headers.append((name, value))
    return status, reason, headers, out[end + sep:]


# --- OGC API (Tiles, Maps) and TileJSON over the basemap -----------------------------------

OGC_REL = "http://www.opengis.net/def/rel/ogc/1.0/"
CRS84 = "http://www.opengis.net/def/crs/OGC/1.3/CRS84"
EPSG_URI = "http://www.opengis.net/def/crs/EPSG/0/"
# CRS URI -> (WMS 1.3.0 CRS, gdaltransform definition, axes swapped in its URI's order,
# default extent as minx, miny, maxx, maxy in easting/longitude-first order).
MAP_CRS = {
    CRS84: ("CRS:84", "OGC:CRS84", False, (-180.0, -90.0, 180.0, 90.0)),
    EPSG_URI + "4326": ("EPSG:4326", "EPSG:4326", True, (-180.0, -90.0, 180.0, 90.0)),
    EPSG_URI + "3857": ("EPSG:3857", "EPSG:3857", False,
                        (-20037508.3427892, -20037508.3427892, 20037508.3427892, 20037508.3427892)),
    # The LAEA tile grid of MapCache: Europe.
    EPSG_URI + "3035": ("EPSG:3035", "EPSG:3035", True, (2000000.0, 1000000.0, 7120000.0, 6120000.0)),
}
MAP_LAYERS = "basemap"
MAP_MAX_SIZE = 4096  # the basemap's MAXSIZE
MAP_DEFAULT_WIDTH = 1024
MERCATOR_MAX_LAT = 85.0511287798066
# Tile matrix set id -> (MapCache grid, CRS URI, level-0 matrix width and height). MapCache's
# GoogleMapsCompatible and WGS84 grids are WebMercatorQuad and WorldCRS84Quad (same origin,
# 256 px tiles, level 0 of 1 x 1 and 2 x 1 tiles, halving cell sizes).
TILE_SETS = {
    "WebMercatorQuad": ("GoogleMapsCompatible", EPSG_URI + "3857", 1, 1),
    "WorldCRS84Quad": ("WGS84", CRS84, 2, 1),
}
TILE_MAX_LEVEL = 8
TILEJSON_BOUNDS = [-180, -85.0511, 180, 85.0511]
CONFORMANCE = [
    "http://www.opengis.net/spec/ogcapi-common-1/1.0/conf/core",
    "http://www.opengis.net/spec/ogcapi-common-1/1.0/conf/landing-page",
    "http://www.opengis.net/spec/ogcapi-common-1/1.0/conf/json",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/core",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/tileset",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/tilesets-list",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/geodata-tilesets",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/dataset-tilesets",
    "http://www.opengis.net/spec/ogcapi-tiles-1/1.0/conf/png",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/core",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/dataset-map",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/collection-map",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/scaling",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/spatial-subsetting",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/crs",
    "http://www.opengis.net/spec/ogcapi-maps-1/1.0/conf/png",
]
HOST_RE = re.compile(r"^[A-Za-z0-9.-]+(:[0-9]{1,5})?$|^\[[0-9A-Fa-f:.]+\](:[0-9]{1,5})?$")


class OgcError(Exception):
    def __init__(self, status, code, description):
        super().__init__(description)
        self.status, self.code, self.description = status, code, description


def link(href, rel, type_="application/json", title=None, **extra):
    out = {"href": href, "rel": rel, "type": type_}
    if title:
        out["title"] = title
    out.update(extra)
    return out


def landing_page(base):
    api = base + "/ogcapi"
    return {
        "title": "vxogc sample OGC API",
        "description": "Natural Earth basemap of the vxogc sample services as OGC API map "
                       "tiles (WebMercatorQuad, WorldCRS84Quad, levels 0-%d) and maps." % TILE_MAX_LEVEL,
        "links": [
            link(api, "self", title="This document"),
            link(api + "/conformance", "conformance", title="Conformance declaration"),
            link(api + "/conformance", OGC_REL + "conformance", title="Conformance declaration"),
            link(api + "/collections", "data", title="Collections"),
            link(api + "/collections", OGC_REL + "data", title="Collections"),
            link(api + "/tileMatrixSets", OGC_REL + "tiling-schemes", title="Tile matrix sets"),
            link(api + "/map/tiles", OGC_REL + "tilesets-map", title="Map tilesets of the dataset"),
            link(api + "/map", OGC_REL + "map", "image/png", title="Map of the dataset"),
        ],
    }


def collection(base):
    path = base + "/ogcapi/collections/basemap"
    return {
        "id": "basemap",
        "title": "Natural Earth basemap",
        "description": "Countries, first-level administrative areas and disputed borders (Natural Earth 1:10m).",
        "extent": {"spatial": {"bbox": [[-180, -90, 180, 90]], "crs": CRS84}},
        "crs": list(MAP_CRS),
        "links": [
            link(path, "self", title="This collection"),
            link(path + "/map/tiles", OGC_REL + "tilesets-map", title="Map tilesets"),
            link(path + "/map", OGC_REL + "map", "image/png", title="Map"),
        ],
    }


def tileset_summary(base, prefix, tms):
    crs = TILE_SETS[tms][1]
    return {
        "title": "Natural Earth basemap, %s" % tms,
        "dataType": "map",
        "crs": crs,
        "tileMatrixSetURI": "http://www.opengis.net/def/tilematrixset/OGC/1.0/" + tms,
        "links": [
            # Relative to the list's URL (.../map/tiles): "tiles/<id>" resolves to .../map/tiles/<id>.
            link("tiles/" + tms, "self", title="The tileset"),
            link(base + "/ogcapi/tileMatrixSets/" + tms, OGC_REL + "tiling-scheme", title="Tile matrix set"),
        ],
    }


def tileset(base, prefix, tms):
    grid, crs, width0, height0 = TILE_SETS[tms]
    out = tileset_summary(base, prefix, tms)
    url = base + prefix + "/map/tiles/" + tms
    out["tileMatrixSetLimits"] = [
        {"tileMatrix": str(z), "minTileRow": 0, "maxTileRow": (height0 << z) - 1,
         "minTileCol": 0, "maxTileCol": (width0 << z) - 1}
        for z in range(TILE_MAX_LEVEL + 1)]
    out["links"] = [
        link(url, "self", title="This tileset"),
        link(base + "/ogcapi/tileMatrixSets/" + tms, OGC_REL + "tiling-scheme", title="Tile matrix set"),
        link(url + "/{tileMatrix}/{tileRow}/{tileCol}", "item", "image/png", title="PNG tiles", templated=True),
    ]
    return out


def tile_matrix_sets(base):
    return {"tileMatrixSets": [
        {"id": tms, "title": tms,
         "uri": "http://www.opengis.net/def/tilematrixset/OGC/1.0/" + tms,
         "crs": TILE_SETS[tms][1],
         "links": [link(base + "/ogcapi/tileMatrixSets/" + tms, "self", title=tms)]}
        for tms in TILE_SETS]}


def tilejson(base):
    return {
        "tilejson": "3.0.0",
        "name": "Natural Earth basemap",
        "attribution": "Natural Earth",
        "scheme": "xyz",
        "tiles": [base + "/mapcache/gmaps/basemap@GoogleMapsCompatible/{z}/{x}/{y}.png"],
        "minzoom": 0,
        "maxzoom": TILE_MAX_LEVEL,
        "bounds": TILEJSON_BOUNDS,
    }


def parse_crs(value, name):
    """A CRS parameter as a URI of MAP_CRS; safe CURIEs ([EPSG:3857], [OGC:CRS84]) are accepted."""
    text = value.strip()
    m = re.fullmatch(r"\[(EPSG|OGC):([0-9A-Za-z]+)\]", text)
    if m:
        text = CRS84 if (m.group(1), m.group(2)) == ("OGC", "CRS84") else EPSG_URI + m.group(2)
    text = text.replace("https://", "http://", 1)
    if text not in MAP_CRS:
        raise OgcError(400, "InvalidParameterValue",
                       "%s: unsupported CRS %r (supported: %s)" % (name, value, ", ".join(MAP_CRS)))
    return text


def parse_size(value, name):
    if not re.fullmatch(r"[0-9]{1,6}", value.strip()):
        raise OgcError(400, "InvalidParameterValue", "%s must be a positive integer" % name)
    n = int(value)
    if not 1 <= n <= MAP_MAX_SIZE:
        raise OgcError(400, "InvalidParameterValue", "%s must be 1 to %d" % (name, MAP_MAX_SIZE))
    return n


def to_xy(box, crs):
    """A box in the CRS's axis order -> minx, miny, maxx, maxy with easting/longitude first."""
    return (box[1], box[0], box[3], box[2]) if MAP_CRS[crs][2] else tuple(box)


def from_xy(box, crs):
    return to_xy(box, crs)


def transform_box(box, src, dst):
    """Envelope in dst of an easting-first box in src, from points along its edges."""
    if src == dst:
        return box
    x0, y0, x1, y1 = box
    if dst == EPSG_URI + "3857" and MAP_CRS[src][0] in ("CRS:84", "EPSG:4326"):
        y0, y1 = max(y0, -MERCATOR_MAX_LAT), min(y1, MERCATOR_MAX_LAT)
    steps = 16
    points = []
    for i in range(steps + 1):
        t = i / steps
        points += [(x0 + t * (x1 - x0), y0), (x0 + t * (x1 - x0), y1),
                   (x0, y0 + t * (y1 - y0)), (x1, y0 + t * (y1 - y0))]
    text = "".join("%r %r\n" % p for p in points)
    try:
        proc = subprocess.run(["gdaltransform", "-s_srs", MAP_CRS[src][1], "-t_srs", MAP_CRS[dst][1],
                               "-output_xy"], input=text.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=GDALTRANSFORM_TIMEOUT, check=False,
                              env=dict(os.environ, PROJ_NETWORK="OFF"))
    except (OSError, subprocess.TimeoutExpired) as e:
        raise OgcError(500, "ServerError", "cannot transform the bbox: %s" % e)
    xs, ys = [], []
    for line in proc.stdout.decode().splitlines():
        parts = line.split()
        if len(parts) >= 2:
            try:
                x, y = float(parts[0]), float(parts[1])
            except ValueError:
                continue
            if math.isfinite(x) and math.isfinite(y):
                xs.append(x)
                ys.append(y)
    if proc.returncode != 0 or len(xs) < len(points) // 2:
        raise OgcError(400, "InvalidParameterValue", "bbox cannot be transformed from %s to %s" % (src, dst))
    return min(xs), min(ys), max(xs), max(ys)


def map_request(query):
    """Checks OGC API Maps parameters; returns (WMS 1.3.0 query, CRS URI, Content-Bbox text).

    bbox is in the axis order of bbox-crs (default CRS84: lon,lat; EPSG:4326 and EPSG:3035 are
    northing/latitude first). crs defaults to bbox-crs; a bbox in another CRS is transformed
    and the map covers its envelope. Without bbox the map shows crs's default extent.
    Without width and height the map is 1024 pixels wide; a missing one follows the bbox's
    aspect."""
    params = {}
    for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
        params.setdefault(k.lower(), v)
    fmt = params.get("f", params.get("format", "png")).lower()
    if fmt not in ("png", "image/png", "json"):  # f=json: accepted and ignored, as on every path
        raise OgcError(400, "InvalidParameterValue", "format %r not offered (png only)" % fmt)
    bbox_crs = parse_crs(params["bbox-crs"], "bbox-crs") if "bbox-crs" in params else CRS84
    crs = parse_crs(params["crs"], "crs") if "crs" in params else bbox_crs
    if "bbox" in params:
        try:
            box = [float(v) for v in params["bbox"].split(",")]
        except ValueError:
            box = []
        if len(box) != 4 or not all(math.isfinite(v) for v in box):
            raise OgcError(400, "InvalidParameterValue", "bbox must be four numbers")
        xy = to_xy(box, bbox_crs)
        if xy[0] >= xy[2] or xy[1] >= xy[3]:
            raise OgcError(400, "InvalidParameterValue", "bbox is empty or inverted")
        xy = transform_box(xy, bbox_crs, crs)
    else:
        xy = MAP_CRS[crs][3]
    dx, dy = xy[2] - xy[0], xy[3] - xy[1]
    if dx <= 0 or dy <= 0:
        raise OgcError(400, "InvalidParameterValue", "bbox is empty in %s" % crs)
    width = parse_size(params["width"], "width") if "width" in params else None
    height = parse_size(params["height"], "height") if "height" in params else None
    if width is None and height is None:
        width = MAP_DEFAULT_WIDTH
    if width is None:
        width = max(1, min(MAP_MAX_SIZE, round(height * dx / dy)))
    if height is None:
        height = max(1, min(MAP_MAX_SIZE, round(width * dy / dx)))
    out = from_xy(xy, crs)
    text = ",".join("%.15g" % v for v in out)
    wms = urllib.parse.urlencode([
        ("SERVICE", "WMS"), ("VERSION", "1.3.0"), ("REQUEST", "GetMap"), ("LAYERS", MAP_LAYERS),
        ("STYLES", ""), ("CRS", MAP_CRS[crs][0]), ("BBOX", text), ("WIDTH", str(width)),
        ("HEIGHT", str(height)), ("FORMAT", "image/png"), ("EXCEPTIONS", "XML")])
    return wms, crs, text


def ogc_route(path):
    """Path -> (kind, args), or None. Paths under the dataset (/ogcapi/map...) and under the
    collection (/ogcapi/collections/basemap/map...) give the same data."""
    p = path[len("/ogcapi"):]
    fixed = {"": ("landing", ()), "/": ("landing", ()), "/conformance": ("conformance", ()),
             "/collections": ("collections", ()), "/collections/basemap": ("collection", ()),
             "/tileMatrixSets": ("tms-list", ())}
    if p in fixed:
        return fixed[p]
    m = re.fullmatch(r"/tileMatrixSets/([A-Za-z0-9]+)", p)
    if m and m.group(1) in TILE_SETS:
        return "tms", (m.group(1),)
    m = re.fullmatch(r"(/collections/basemap|)/map(/tiles(?:/([A-Za-z0-9]+)(?:/([0-9]+)/([0-9]+)/([0-9]+))?)?)?", p)
    if not m:
        return None
    prefix = "/ogcapi" + m.group(1)
    if m.group(2) is None:
        return "map", (prefix,)
    if m.group(3) is None:
        return "tilesets", (prefix,)
    if m.group(3) not in TILE_SETS:
        return None
    if m.group(4) is None:
        return "tileset", (prefix, m.group(3))
    return "tile", (m.group(3), int(m.group(4)), int(m.group(5)), int(m.group(6)))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, Nagle and delayed ACKs
    # hold each answer some 40 ms.
    disable_nagle_algorithm = True
    server_version = "sample-services/1"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def send_bytes(self, status, content_type, body, reason=None, extra=()):
        self.send_response(status, reason)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        path, _, query = self.path.partition("?")
        if path == "/__stats" and self.command == "GET":
            body = json.dumps(self.server.stats.snapshot()).encode()
            return self.send_bytes(200, "application/json", body)
        if path == "/__reset" and self.command == "POST":
            self.read_body()
            self.server.stats.reset()
            return self.send_bytes(200, "application/json", b'{"requests": 0}')
        body = self.read_body() if self.command == "POST" else b""
        root = next((r for r in MAPCACHE_ROOTS if path == r or path.startswith(r + "/")), None)
        if root is not None:
            return self.run_mapcache(root, path, query)
        if path == "/ogcapi" or path.startswith("/ogcapi/") or path.startswith("/xyz/"):
            self.server.stats.add("%s %s" % (self.command, self.path))
            return self.send_ogcapi(path, query)
        if path not in SERVICE_MAPS:
            return self.send_bytes(404, "text/plain", b"not found\n")
        # make-sample-data.sh writes no basemap without the Natural Earth data.
        if not os.path.isfile(os.path.join(self.server.data, SERVICE_MAPS[path] + ".conf")):
            return self.send_bytes(404, "text/plain", b"map data unavailable (see make-sample-data.sh)\n")
        self.server.stats.add("%s %s" % (self.command, self.path))
        self.run_mapserv(path, query, body)

    def run_mapcache(self, root, path, query):
        if not self.server.mapcache_config:
            return self.send_bytes(404, "text/plain", (self.server.mapcache_why + "\n").encode())
        self.server.stats.add("%s %s" % (self.command, self.path))
        if root == "/mapcache-rest" and query:
            return self.send_bytes(400, "text/plain", b"this server knows RESTful requests only\n")
        self.run_cgi(self.server.mapcache, root, query, b"", {
            "MAPCACHE_CONFIG_FILE": self.server.mapcache_config,
            "PATH_INFO": path[len(root):],
        })

    def run_mapserv(self, path, query, body):
        if path in ONLY_WMS111:
            query = only_wms111(query)
        self.run_cgi(self.server.mapserv, path, query, body, {
            "MAPSERVER_CONFIG_FILE": os.path.join(self.server.data, SERVICE_MAPS[path] + ".conf"),
        })

    def call_cgi(self, program, script, query, body, extra_env):
        """Runs a CGI program; returns (status, reason, [(name, value)], body)."""
        port = str(self.server.server_address[1])
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_PROTOCOL": "HTTP/1.1",
            "SERVER_SOFTWARE": self.server_version,
            "REQUEST_METHOD": "GET" if self.command == "HEAD" else self.command,
            "QUERY_STRING": query,
            "SERVER_NAME": "127.0.0.1",
            "SERVER_PORT": port,
            "HTTP_HOST": "127.0.0.1:" + port,
            "SCRIPT_NAME": script,
            "REMOTE_ADDR": self.client_address[0],
            "PROJ_NETWORK": "OFF",
        }
        env.update(extra_env)
        if self.command == "POST":
            env["CONTENT_TYPE"] = self.headers.get("Content-Type", "application/octet-stream")
            env["CONTENT_LENGTH"] = str(len(body))
        try:
            proc = subprocess.run([program], input=body, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=MAPSERV_TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            return (504, "Gateway Timeout", [("Content-Type", "text/plain")],
                    b"%s timed out\n" % os.path.basename(program).encode())
        if proc.stderr and self.server.verbose:
            sys.stderr.write(proc.stderr.decode("utf-8", "replace"))
        return split_cgi_output(proc.stdout)

    def run_cgi(self, program, script, query, body, extra_env):
        status, reason, headers, payload = self.call_cgi(program, script, query, body, extra_env)
        self.send_response(status, reason or None)
        for name, value in headers:
            if name.lower() not in ("content-length", "connection", "transfer-encoding"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def send_json(self, status, doc):
        body = (json.dumps(doc, indent=2) + "\n").encode()
        self.send_bytes(status, "application/json", body)

    def base_url(self):
        """http://HOST from the Host header when it is a plain host[:port], else the loopback address."""
        host = self.headers.get("Host", "")
        if not HOST_RE.match(host):
            host = "127.0.0.1:%d" % self.server.server_address[1]
        return "http://" + host

    def send_ogcapi(self, path, query):
        try:
            self.answer_ogcapi(path, query)
        except OgcError as e:
            self.send_json(e.status, {"code": e.code, "description": e.description})

    def answer_ogcapi(self, path, query):
        if self.command not in ("GET", "HEAD"):
            raise OgcError(405, "MethodNotAllowed", "GET only")
        if not os.path.isfile(os.path.join(self.server.data, "basemap.conf")):
            raise OgcError(404, "NotFound", "map data unavailable (see make-sample-data.sh)")
        base = self.base_url()
        if path.startswith("/xyz/"):
            if path != "/xyz/basemap.json":
                raise OgcError(404, "NotFound", "no such resource: " + path)
            return self.send_json(200, tilejson(base))
        route = ogc_route(path)
        if route is None:
            raise OgcError(404, "NotFound", "no such resource: " + path)
        kind, args = route
        if kind == "landing":
            return self.send_json(200, landing_page(base))
        if kind == "conformance":
            return self.send_json(200, {"conformsTo": CONFORMANCE})
        if kind == "collections":
            return self.send_json(200, {
                "links": [link(base + "/ogcapi/collections", "self", title="Collections")],
                "collections": [collection(base)]})
        if kind == "collection":
            return self.send_json(200, collection(base))
        if kind == "tms-list":
            return self.send_json(200, tile_matrix_sets(base))
        if kind == "tms":
            with open(os.path.join(ROOT, "samples", "ogcapi", "tileMatrixSets", args[0] + ".json"), "rb") as f:
                return self.send_bytes(200, "application/json", f.read())
        if kind == "tilesets":
            prefix = args[0]
            return self.send_json(200, {
                "links": [link(base + prefix + "/map/tiles", "self", title="Map tilesets")],
                "tilesets": [tileset_summary(base, prefix, tms) for tms in TILE_SETS]})
        if kind == "tileset":
            return self.send_json(200, tileset(base, *args))
        if kind == "tile":
            return self.send_tile(*args)
        return self.send_map(query)

    def send_tile(self, tms, level, row, col):
        grid, _crs, width0, height0 = TILE_SETS[tms]
        if level > TILE_MAX_LEVEL or row >= height0 << level or col >= width0 << level:
            raise OgcError(404, "NotFound", "tile %d/%d/%d is outside %s levels 0-%d"
                           % (level, row, col, tms, TILE_MAX_LEVEL))
        if not self.server.mapcache_config:
            raise OgcError(404, "NotFound", self.server.mapcache_why)
        status, reason, headers, payload = self.call_cgi(self.server.mapcache, "/mapcache", "", b"", {
            "MAPCACHE_CONFIG_FILE": self.server.mapcache_config,
            "PATH_INFO": "/wmts/1.0.0/basemap/default/%s/%d/%d/%d.png" % (grid, level, row, col),
        })
        ctype = next((v for k, v in headers if k.lower() == "content-type"), "")
        if status != 200 or not ctype.startswith("image/"):
            raise OgcError(502, "BadGateway", "MapCache answered %d %s: %s"
                           % (status, ctype, payload[:300].decode("utf-8", "replace")))
        keep = [(k, v) for k, v in headers if k.lower() in ("cache-control", "expires", "last-modified")]
        self.send_bytes(200, ctype, payload, extra=keep)

    def send_map(self, query):
        wms, crs, bbox = map_request(query)
        status, _reason, headers, payload = self.call_cgi(self.server.mapserv, "/basemap", wms, b"", {
            "MAPSERVER_CONFIG_FILE": os.path.join(self.server.data, "basemap.conf"),
        })
        ctype = next((v for k, v in headers if k.lower() == "content-type"), "")
        if status != 200 or ctype != "image/png":
            raise OgcError(502, "BadGateway", "mapserv answered %d %s: %s"
                           % (status, ctype, payload[:300].decode("utf-8", "replace")))
        self.send_bytes(200, "image/png", payload,
                        extra=[("Content-Crs", "<%s>" % crs), ("Content-Bbox", bbox)])

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def find_program(paths):
    return next((p for p in paths if os.access(p, os.X_OK)), None)


def setup_mapcache(server, data, port):
    """Writes the MapCache configuration for this start, with an empty tile cache; returns
    its path, or None and why not."""
    if not server.mapcache:
        return None, "mapcache not found (install mapcache-cgi)"
    if not os.path.isfile(os.path.join(data, "basemap.conf")):
        return None, "no basemap to cache (see make-sample-data.sh)"
    with open(os.path.join(ROOT, "samples", "mapcache", "mapcache.xml.in")) as f:
        text = f.read()
    tiles = os.path.join(server.run_dir, "tiles")
    os.makedirs(tiles)
    text = (text.replace("@WMS@", "http://127.0.0.1:%d/basemap" % port)
                .replace("@WORLD@", "http://127.0.0.1:%d/wms" % port)
                .replace("@WMST@", "http://127.0.0.1:%d/wmst" % port)
                .replace("@TILES@", tiles)
                .replace("@DEAD@", "http://127.0.0.1:%d/" % unused_port()))
    path = os.path.join(server.run_dir, "mapcache.xml")
    write_atomically(path, text)
    return path, ""


def unused_port():
    """A loopback port nothing listens on (bound, then released)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: pick a free one)")
    ap.add_argument("--data", default=os.path.join(ROOT, "build", "samples"),
                    help="sample data directory (generated when missing)")
    ap.add_argument("--port-file", help="write the port here once listening")
    ap.add_argument("--pid-file", help="write the process id here")
    ap.add_argument("--verbose", action="store_true", help="log requests and mapserv errors")
    args = ap.parse_args()

    data = os.path.abspath(args.data)
    config = os.path.join(data, "world.conf")
    # The generator is idempotent, so running it each start also refreshes stale data.
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "make-sample-data.sh"), data], check=True)
    if not os.path.isfile(config):
        sys.exit("sample-services: %s missing after generation" % config)

    server = Server(("127.0.0.1", args.port), Handler)
    server.stats = Stats()
    server.mapserv = find_program(MAPSERV_PATHS)
    if not server.mapserv:
        sys.exit("sample-services: mapserv not found (install cgi-mapserver)")
    server.mapcache = find_program(MAPCACHE_PATHS)
    server.data = data
    server.verbose = args.verbose
    server.run_dir = tempfile.mkdtemp(prefix="vx-mapcache-")
    server.mapcache_config, server.mapcache_why = setup_mapcache(server, data, server.server_address[1])

    def stop(_signum, _frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.server_address[1]
    if args.pid_file:
        write_atomically(args.pid_file, "%d\n" % os.getpid())
    if args.port_file:
        write_atomically(args.port_file, "%d\n" % port)
    print("sample-services: http://127.0.0.1:%d/wms (data %s)" % (port, data), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
        shutil.rmtree(server.run_dir, ignore_errors=True)
        for f in (args.port_file, args.pid_file):
            if f:
                try:
                    os.remove(f)
                except OSError:
                    pass


if __name__ == "__main__":
    main()
