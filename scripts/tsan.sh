#!/usr/bin/env bash
# The threaded paths under ThreadSanitizer: builds the unit tests with -fsanitize=thread into
# build-tsan/ and runs the tests that use several threads at once (tile fetches ahead, map
# pieces fetched together, concurrent updates and setters, shared caches and projections,
# sub-views of the tile layer, and a minute of faults under load: VX_LOAD_SECONDS, 60 unless set).
#   usage: scripts/tsan.sh [GTEST_FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
FILTER="${1:-*Thread*:*Concurrent*:*FetchingAhead*:*PiecesFetchedTogether*:*SeveralThreads*:FaultsUnderLoad.*:TileLayer.*}"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=thread -DVX_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target unit_tests
cd build-tsan
VX_LOAD_SECONDS="${VX_LOAD_SECONDS:-60}" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./tests/unit_tests --gtest_filter="$FILTER" --gtest_brief=1
