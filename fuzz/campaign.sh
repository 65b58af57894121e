#!/usr/bin/env bash
# A long fuzzing campaign, outside CI: every target in turn for MINUTES each (default 30).
# The corpus grows in build-fuzz/corpus/<target>/ and is kept, so each campaign starts where
# the last one stopped; crash inputs land in build-fuzz/crashes/<target>/ (copy any that
# matter to fuzz/regressions/<target>/ once fixed).
#   usage: fuzz/campaign.sh [MINUTES_PER_TARGET]     TARGETS and JOBS as for fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash fuzz/run.sh "$(( ${1:-30} * 60 ))"
