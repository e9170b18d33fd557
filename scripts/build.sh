#!/usr/bin/env bash
# Configures and builds the plug-ins, the tools and the tests.
# -j N / --jobs N, or TANDREL_JOBS=N: N jobs (one a processor by default);
# every other argument goes to cmake's configure step.
set -euo pipefail
source "$(dirname "$0")/env.sh"
take_jobs "$@"
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" ${ARGS[@]+"${ARGS[@]}"} >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"
