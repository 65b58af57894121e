#!/usr/bin/env bash
# Generates the sample data the local MapServer serves: vector layers, two GeoTIFFs,
# the mapfiles (world, wgs84, timeseries, quarterly), the query templates of "world" (info-*.html) and
# their MapServer configuration files (world.conf, wgs84.conf, timeseries.conf, quarterly.conf).
# With Natural Earth data (scripts/fetch-natural-earth.sh) and a TrueType font it also makes
# the basemap map (basemap.map, basemap.conf) and adds Natural Earth layers to wgs84;
# without them it says so on one line and makes the synthetic maps only.
#   usage: make-sample-data.sh OUTDIR
# Idempotent: when OUTDIR already holds data made from the same inputs it does nothing.
# Every synthetic coordinate and pixel value is written here, so tests can predict them.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SRC="$ROOT/samples"
mkdir -p "$1"
OUT="$(cd "$1" && pwd)"

for tool in ogr2ogr gdal_translate gdalbuildvrt gdal_rasterize gdaldem gdal_create flock; do
  command -v "$tool" >/dev/null || { echo "make-sample-data: $tool not found (install gdal-bin)" >&2; exit 1; }
done

# Test programs may start several servers at once: one generator at a time.
exec 9>"$OUT/.lock"
flock 9

# Natural Earth: a cached download after the first run. NE_WHY says why it is missing.
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
NE_GPKG="" NE_WHY=""
if [ ! -f "$FONT" ]; then
  NE_WHY="font $FONT missing (install fonts-dejavu-core)"
elif ! NE_GPKG="$(bash "$ROOT/scripts/fetch-natural-earth.sh" "$OUT" 2>"$OUT/.ne-fetch.log")"; then
  NE_GPKG="" NE_WHY="$(head -n1 "$OUT/.ne-fetch.log")"
fi
rm -f "$OUT/.ne-fetch.log"

# Inputs that decide the output; a changed input or another OUTDIR regenerates. The
# Natural Earth file is pinned by its checksum, so its name stands for its content.
STAMP="$OUT/.stamp"
want="$( (cat "$0" "$SRC"/mapserver/*.in "$SRC"/vector/*.geojson; echo "$OUT"
          echo "ne:${NE_GPKG:-none}") | sha256sum | cut -d' ' -f1)"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ]; then
  exit 0
fi

export PROJ_NETWORK=OFF
TMP="$(mktemp -d "$OUT/.tmp.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT

# Vector layers as shapefiles (MapServer reads them natively).
for layer in countries cities roads dateline parcels; do
  rm -f "$OUT/$layer".{shp,shx,dbf,prj,cpg}
  ogr2ogr -q -f "ESRI Shapefile" "$OUT/$layer.shp" "$SRC/vector/$layer.geojson" -nln "$layer"
done
# Dates stay ISO text ("2024-01-01"): as a DBF date field (the default conversion) they
# matched no TIME value, so every frame came out empty.
rm -f "$OUT"/storms.{shp,shx,dbf,prj,cpg}
ogr2ogr -q -f "ESRI Shapefile" "$OUT/storms.shp" "$SRC/vector/storms.geojson" -nln storms \
  -oo DATE_AS_STRING=YES

# ASCII grid writer: ncols nrows xll yll cellsize awk-expression-of-(col,row) file.
# Row 0 is the northern row, as in the GeoTIFF.
write_grid() {
  awk -v nc="$1" -v nr="$2" -v xll="$3" -v yll="$4" -v cs="$5" -v f="$7" '
    BEGIN {
      printf "ncols %d\nnrows %d\nxllcorner %s\nyllcorner %s\ncellsize %s\n", nc, nr, xll, yll, cs
      for (row = 0; row < nr; row++) {
        line = ""
        for (col = 0; col < nc; col++) {
          if (f == "r") v = col
          else if (f == "g") v = 2 * row
          else if (f == "b") v = 255 - col
          else if (f == "elev") v = sprintf("%.1f", 100.5 + col + 1000 * row)
          line = line (col ? " " : "") v
        }
        print line
      }
    }' > "$6"
}

# rgb.tif: 200x100 Byte RGB over lon 0..20, lat 40..50 (0.1 degree pixels).
#   R = col, G = 2*row, B = 255 - col
write_grid 200 100 0 40 0.1 "$TMP/r.asc" r
write_grid 200 100 0 40 0.1 "$TMP/g.asc" g
write_grid 200 100 0 40 0.1 "$TMP/b.asc" b
gdalbuildvrt -q -separate "$TMP/rgb.vrt" "$TMP/r.asc" "$TMP/g.asc" "$TMP/b.asc"
rm -f "$OUT/rgb.tif"
gdal_translate -q -ot Byte -a_srs EPSG:4326 -co PHOTOMETRIC=RGB -co TILED=NO \
  "$TMP/rgb.vrt" "$OUT/rgb.tif"

# elevation.tif: 100x100 Float32 over lon 5..15, lat 45..55 (0.1 degree pixels).
#   value = 100.5 + col + 1000*row  (exact in Float32)
write_grid 100 100 5 45 0.1 "$TMP/elev.asc" elev
rm -f "$OUT/elevation.tif"
gdal_translate -q -ot Float32 -a_srs EPSG:4326 "$TMP/elev.asc" "$OUT/elevation.tif"
rm -f "$OUT"/*.aux.xml

# Natural Earth layers as shapefiles in OUTDIR (ne_*): countries with a colour class 1..5
# that differs between neighbours, country and admin-1 borders, disputed borders, label
# areas, an ocean raster, and the countries rasterized into ne_countries.tif.
make_natural_earth() {
  local gpkg="$1" case_sql
  rm -f "$OUT"/ne_*
  # Neighbours share borders exactly (the countries were dissolved from the admin-1 areas).
  ogr2ogr -f CSV "$TMP/adjacent.csv" "$gpkg" -dialect sqlite -sql \
    "SELECT a.fid AS a, b.fid AS b FROM countries a, countries b
     WHERE a.fid < b.fid AND MbrIntersects(a.geom, b.geom) AND ST_Intersects(a.geom, b.geom)"
  # Greedy colouring, most neighbours first; islands cycle through the classes by id.
  case_sql="$(python3 - "$TMP/adjacent.csv" <<'PY'
import csv, sys
adj = {}
for r in csv.DictReader(open(sys.argv[1])):
    a, b = int(r["a"]), int(r["b"])
    adj.setdefault(a, set()).add(b)
    adj.setdefault(b, set()).add(a)
colour = {}
for n in sorted(adj, key=lambda n: (-len(adj[n]), n)):
    used = {colour[m] for m in adj[n] if m in colour}
    colour[n] = min(c for c in range(1, 7) if c not in used)
if max(colour.values()) > 5:
    sys.exit("make-sample-data: country colouring needs more than 5 classes")
print("CASE fid " + " ".join("WHEN %d THEN %d" % kv for kv in sorted(colour.items())) +
      " ELSE fid % 5 + 1 END")
PY
)"
  # The data stops 0.1 degree short of the antimeridian; vertices on that cut go to
  # +-180 so views across it have no gap. (A WKT x follows '(' or ','.)
  to_shp() {  # output path without .shp, sql [, geometry type]
    ogr2ogr -f CSV /vsistdout/ "$gpkg" -dialect sqlite -sql "$2" -lco GEOMETRY=AS_WKT |
      perl -pe 's/([(,])(-?)179\.(?:899|9000)\d*/${1}${2}180/g' > "$TMP/cut.csv"
    ogr2ogr -f "ESRI Shapefile" "$1.shp" "$TMP/cut.csv" -nln "$(basename "$1")" -a_srs EPSG:4326 \
      -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -lco ENCODING=UTF-8 -nlt "${3:-MULTIPOLYGON}"
  }
  # Borders as lines without the cut at +-180, which is no border: drawn as outlines,
  # it would split Chukotka or Fiji in a view across the antimeridian.
  to_borders() {  # polygon shapefile, output path without .shp
    local strip="ST_GeomFromText('MULTIPOLYGON(((179.99999 -91,181 -91,181 91,179.99999 91,179.99999 -91)),
                 ((-181 -91,-179.99999 -91,-179.99999 91,-181 91,-181 -91)))', 4326)"
    ogr2ogr -f "ESRI Shapefile" "$2.shp" "$1" -nln "$(basename "$2")" -nlt MULTILINESTRING -dialect sqlite \
      -sql "SELECT CASE WHEN MbrMinX(geometry) < -179.99999 OR MbrMaxX(geometry) > 179.99999
                   THEN ST_Difference(ST_Boundary(geometry), $strip) ELSE ST_Boundary(geometry) END
            AS geometry FROM $(basename "$1" .shp)"
  }
  to_shp "$OUT/ne_countries" "SELECT geom, NAME AS name, ISO_A3 AS iso_a3, $case_sql AS color FROM countries"
  to_borders "$OUT/ne_countries.shp" "$OUT/ne_borders"
  to_shp "$TMP/admin1" "SELECT geom FROM states_provinces"
  to_borders "$TMP/admin1.shp" "$OUT/ne_admin1"
  to_shp "$OUT/ne_disputed" "SELECT geom, name FROM disputed_borders" MULTILINESTRING
  # Names go on each country's largest part, so overseas islands neither move a label
  # off the mainland nor make a small country look big enough for one. Larger parts are
  # labelled first (priority 3..10) when names compete for room.
  ogr2ogr -f "ESRI Shapefile" "$TMP/parts.shp" "$OUT/ne_countries.shp" -explodecollections -nln parts
  ogr2ogr -f "ESRI Shapefile" "$TMP/largest.shp" "$TMP/parts.shp" -nln largest -lco ENCODING=UTF-8 \
    -dialect sqlite -sql "SELECT name, max(ST_Area(geometry)) AS area, geometry FROM parts
                          WHERE name IS NOT NULL GROUP BY name"
  ogr2ogr -f "ESRI Shapefile" "$OUT/ne_labels.shp" "$TMP/largest.shp" -nln ne_labels -lco ENCODING=UTF-8 \
    -dialect sqlite -sql "SELECT name, geometry, CASE WHEN area > 1000 THEN 10 WHEN area > 300 THEN 9
                          WHEN area > 100 THEN 8 WHEN area > 30 THEN 7 WHEN area > 10 THEN 6
                          WHEN area > 3 THEN 5 WHEN area > 1 THEN 4 ELSE 3 END AS priority FROM largest"
  # Ocean: a constant raster under the land. MapServer reprojects rasters pixel by pixel,
  # so it fills any view, where a world polygon fails to project into LAEA or TM grids.
  gdal_create -q -of GTiff -outsize 36 18 -bands 3 -ot Byte -burn 170 -burn 211 -burn 223 \
    -a_srs EPSG:4326 -a_ullr -180 90 180 -90 -co PHOTOMETRIC=RGB "$OUT/ne_ocean.tif"

  # Raster: 0.1 degree, value 0 ocean, 1..5 colour class, 6 border; then the basemap colours.
  gdal_rasterize -q -a color -ot Byte -init 0 -te -180 -90 180 90 -tr 0.1 0.1 \
    -a_srs EPSG:4326 "$OUT/ne_countries.shp" "$TMP/classes.tif"
  gdal_rasterize -q -burn 6 "$OUT/ne_borders.shp" "$TMP/classes.tif"
  printf '%s\n' "0 170 211 223" "1 233 226 200" "2 214 230 196" "3 240 214 198" \
    "4 222 214 232" "5 245 236 186" "6 110 100 95" > "$TMP/colours.txt"
  gdaldem color-relief -q -nearest_color_entry -co TILED=YES -co COMPRESS=DEFLATE \
    "$TMP/classes.tif" "$TMP/colours.txt" "$OUT/ne_countries.tif"
  rm -f "$OUT"/*.aux.xml

  printf '%s\n' "sans $FONT" > "$OUT/fonts.txt"
  sed -e "s|@DATA@|$OUT|g" -e "s|@GROUP@|basemap|g" -e "s|@S@||g" \
    "$SRC/mapserver/naturalearth.inc.in" > "$OUT/naturalearth-basemap.inc"
  sed -e "s|@DATA@|$OUT|g" -e "s|@GROUP@|ne4326|g" -e "s|@S@|4326|g" \
    "$SRC/mapserver/naturalearth.inc.in" > "$OUT/naturalearth-wgs84.inc"
}

maps="world wgs84 timeseries quarterly"
rm -f "$OUT/basemap.map" "$OUT/basemap.conf" "$OUT/naturalearth-"*.inc "$OUT/fonts.txt" \
  "$OUT/naturalearth.unavailable"
if [ -n "$NE_GPKG" ]; then
  make_natural_earth "$NE_GPKG"
  maps="$maps basemap"
else
  rm -f "$OUT"/ne_* "$OUT/world_map.gpkg"
  echo "make-sample-data: Natural Earth data unavailable ($NE_WHY); synthetic layers only" |
    tee "$OUT/naturalearth.unavailable" >&2
fi

# Mapfiles and one MapServer 8 configuration file per map.
for map in $maps; do
  if [ -n "$NE_GPKG" ]; then
    sed "s|@DATA@|$OUT|g" "$SRC/mapserver/$map.map.in"
  else
    sed -e "s|@DATA@|$OUT|g" -e '/#NE-BEGIN/,/#NE-END/d' "$SRC/mapserver/$map.map.in"
  fi > "$OUT/$map.map"
  sed -e "s|@DATA@|$OUT|g" -e "s|@MAP@|$map|g" "$SRC/mapserver/mapserver.conf.in" > "$OUT/$map.conf"
done
rm -f "$OUT/mapserver.conf"
# Templates of the text/html GetFeatureInfo answers; the mapfiles name them relative to themselves.
for t in "$SRC"/mapserver/info-*.html.in; do
  cp "$t" "$OUT/$(basename "$t" .in)"
done

echo "$want" > "$STAMP"
echo "make-sample-data: sample data in $OUT"
