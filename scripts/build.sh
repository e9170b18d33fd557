#!/usr/bin/env bash
# Configures and builds the plug-ins, the tools and the tests.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
