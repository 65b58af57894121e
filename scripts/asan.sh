#!/usr/bin/env bash
# The whole suite, unit and integration, under AddressSanitizer with UndefinedBehaviorSanitizer:
# builds everything with both into build-asan/ and runs CTest there. Any report fails its test.
#   usage: scripts/asan.sh [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=address,undefined -DVX_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The faults-under-load test runs for a minute here.
export VX_LOAD_SECONDS="${VX_LOAD_SECONDS:-60}"
ctest --output-on-failure -j2 --timeout 300 "$@"
