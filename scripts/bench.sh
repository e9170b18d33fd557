#!/usr/bin/env bash
# Builds, then runs the side-by-side benchmark (not part of the tests).
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/build.sh" >/dev/null
wine_up
trap wine_down EXIT
"$PYTHON" "$ROOT/bench/bench.py" "$@"
