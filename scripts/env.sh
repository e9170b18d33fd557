# Shared by the scripts: where the build and its Wine prefix live.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export WINEPREFIX=${WINEPREFIX:-$BUILD_DIR/wineprefix}
export WINEDEBUG=-all
# The system's python3, where setup.sh installs the plotting library.
if [ -x /usr/bin/python3 ]; then PYTHON=/usr/bin/python3; else PYTHON=python3; fi

# Wine's background processes must not inherit the callers' pipes.
wine_up() {
    # A warm prefix and a running server before any test starts.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
wine_down() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
