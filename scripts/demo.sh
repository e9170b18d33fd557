#!/usr/bin/env bash
# The main job: build the plug-ins and play a clip through them on the reference host.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/build.sh" >/dev/null
wine_up
trap wine_down EXIT
"$PYTHON" "$ROOT/tools/demo.py"
