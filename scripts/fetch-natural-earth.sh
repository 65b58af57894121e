#!/usr/bin/env bash
# Natural Earth countries, admin-1 areas and disputed borders (public domain), as Debian
# ships them in qgis-common (world_map.gpkg). The package is downloaded and unpacked, never
# installed (it would pull a desktop stack), and the file is kept in a cache outside any
# checkout so a fresh clone on the same machine does not fetch it again.
#   usage: fetch-natural-earth.sh [DEST_DIR]
# Prints the cached file's path; with DEST_DIR also links it there as world_map.gpkg.
# On failure prints one line to stderr and exits 1; a failed fetch is not retried for an
# hour (VX_NE_RETRY=1 retries at once).
set -euo pipefail

SHA256=ff5cceefc4b27abea094fa82459d8aef9417023236c326a666978b62ffe85db2
SIZE=12804096
MEMBER=usr/share/qgis/resources/data/world_map.gpkg

CACHE="${VX_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/vxogc}"
FILE="$CACHE/world_map.gpkg"
FAILED="$CACHE/world_map.failed"

fail() {
  echo "fetch-natural-earth: $*" >&2
  [ -d "$CACHE" ] && echo "$*" > "$FAILED"
  exit 1
}

good() {
  [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$SIZE" ] &&
    [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$SHA256" ]
}

link_into() {
  [ $# -eq 1 ] || return 0
  mkdir -p "$1"
  ln -sf "$FILE" "$1/world_map.gpkg.tmp"
  mv -f "$1/world_map.gpkg.tmp" "$1/world_map.gpkg"
}

mkdir -p "$CACHE" 2>/dev/null || { echo "fetch-natural-earth: cannot create $CACHE" >&2; exit 1; }
exec 8>"$CACHE/.lock"
flock 8

if good "$FILE"; then
  echo "$FILE"
  link_into "$@"
  exit 0
fi
if [ -f "$FAILED" ] && [ -z "${VX_NE_RETRY:-}" ] && [ -n "$(find "$FAILED" -mmin -60)" ]; then
  echo "fetch-natural-earth: not retried within an hour of: $(head -n1 "$FAILED")" >&2
  exit 1
fi
command -v apt-get >/dev/null && command -v dpkg >/dev/null || fail "apt-get/dpkg not available"

TMP="$(mktemp -d "$CACHE/.fetch.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
# apt's download user must be able to write here, or apt warns and downloads as root.
if id _apt >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then chown _apt "$TMP"; fi
download() { (cd "$TMP" && timeout 300 apt-get download -qq qgis-common) >"$TMP/apt.log" 2>&1; }
if ! download; then
  # A fresh machine may have no package lists yet.
  if [ "$(id -u)" -eq 0 ]; then
    timeout 300 apt-get update -qq >>"$TMP/apt.log" 2>&1 || true
  fi
  download || fail "apt-get download qgis-common failed: $(grep -m1 -E '^(E|W):' "$TMP/apt.log" || tail -n1 "$TMP/apt.log")"
fi
deb="$(ls "$TMP"/qgis-common_*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || fail "apt-get download left no qgis-common .deb"
dpkg -x "$deb" "$TMP/x" || fail "dpkg -x $deb failed"
got="$TMP/x/$MEMBER"
[ -f "$got" ] || fail "$MEMBER is not in $(basename "$deb")"
good "$got" || fail "$MEMBER in $(basename "$deb") has sha256 $(sha256sum "$got" | cut -d' ' -f1), expected $SHA256"
mv -f "$got" "$FILE.tmp"
mv -f "$FILE.tmp" "$FILE"
rm -f "$FAILED"
echo "$FILE"
link_into "$@"
