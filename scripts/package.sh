#!/usr/bin/env bash
# Builds, then writes one ZIP per build to dist/packages.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$ROOT/scripts/build.sh" >/dev/null
cd "$BUILD_DIR"
cpack -G ZIP
rm -rf "$ROOT/dist/packages/_CPack_Packages"
