#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan, and runs
# each for a bounded time on seeds from the test corpus.
#   usage: fuzz/run.sh [SECONDS_PER_TARGET]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
OUT=build-fuzz
mkdir -p "$OUT/seeds/xml" "$OUT/corpus/xml"
CXX="${CXX_FUZZ:-clang++}"
FLAGS=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DTIXML_USE_STL -I. -Wall -Wextra)

"$CXX" "${FLAGS[@]}" fuzz/xml_nesting_guard.cpp vx/xmlnestingguard.cpp -ltinyxml -o "$OUT/xml_nesting_guard"

# Seeds: every XML document of the corpus, and the hostile shapes the tests use.
find testdata/corpus -name '*.xml' -exec cp -t "$OUT/seeds/xml" {} +
cp fuzz/seeds/xml/* "$OUT/seeds/xml/" 2>/dev/null || true

"$OUT/xml_nesting_guard" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=10 \
  -print_final_stats=1 "$OUT/corpus/xml" "$OUT/seeds/xml" 2>&1 | tail -25
