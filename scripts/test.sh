#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/build.sh"
wine_up
trap wine_down EXIT
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
