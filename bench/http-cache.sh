#!/usr/bin/env bash
# The persistent HTTP cache, whole program against whole program in the same run: `vxogc
# render` of one WMTS view (42 tiles from MapCache on loopback) with no cache, with an empty
# cache directory (filling it) and in a second process with that directory warm. Prints the
# medians, their ratios and the cache's own count of answers served from it.
#   usage: bench/http-cache.sh [BUILD_DIR] [ITERATIONS]     (build-bench, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-bench}"
N="${2:-5}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target vxogc-cli >/dev/null
bash scripts/make-sample-data.sh "$BUILD/samples" >/dev/null
source bench/common.sh
start_samples "$BUILD/samples"
URL="$SAMPLES/mapcache/wmts"
VIEW=(render --wmts "$URL" --layers basemap --bbox -2000000,4000000,5000000,9000000 --size 1024x732)
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
"$BUILD/vxogc" "${VIEW[@]}" -o "$RUN/warmup.png" >/dev/null  # MapCache renders its tiles once
none=(); cold=(); warm=()
for _ in $(seq "$N"); do
  rm -rf "$RUN/cache"
  none+=("$(ms "$BUILD/vxogc" "${VIEW[@]}" -o "$RUN/none.png")")
  cold+=("$(ms "$BUILD/vxogc" "${VIEW[@]}" --cache-dir "$RUN/cache" -o "$RUN/cold.png")")
  warm+=("$(ms "$BUILD/vxogc" "${VIEW[@]}" --cache-dir "$RUN/cache" -o "$RUN/warm.png")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
n=$(median "${none[@]}"); c=$(median "${cold[@]}"); w=$(median "${warm[@]}")
cmp -s "$RUN/none.png" "$RUN/warm.png" || { echo "http-cache: the warm draw differs from the network one" >&2; exit 1; }
awk -v n="$n" -v c="$c" -v w="$w" 'BEGIN {
  printf "no cache, every tile over the network   %6d ms\n", n
  printf "empty cache directory (filling it)      %6d ms   %.2f x no cache\n", c, c / n
  printf "second process, warm cache directory    %6d ms   %.2f x no cache\n", w, w / n }'
"$BUILD/vxogc" cache --stats "$RUN/cache"
