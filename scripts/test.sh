#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
# -j N / --jobs N, or TANDREL_JOBS=N: N jobs for the build and for ctest (one
# a processor by default); every other argument goes to ctest.
set -euo pipefail
source "$(dirname "$0")/env.sh"
take_jobs "$@"
TANDREL_JOBS=$JOBS "$ROOT/scripts/build.sh"
wine_up
trap wine_down EXIT
cd "$BUILD_DIR"
ctest --output-on-failure -j"$JOBS" ${ARGS[@]+"${ARGS[@]}"}
