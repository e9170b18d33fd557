#!/usr/bin/env bash
# Builds, then measures what sessions cost in memory on the reference host (not part of the tests).
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/build.sh" >/dev/null
wine_up
trap wine_down EXIT
"$PYTHON" "$ROOT/bench/memory_table.py" "$@"
