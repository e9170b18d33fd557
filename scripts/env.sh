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

# How many jobs to build and test with: -j N, -jN, --jobs N or --jobs=N
# among the arguments, else TANDREL_JOBS, else one a processor. Sets JOBS,
# and ARGS to the other arguments, in their order.
take_jobs() {
    JOBS=${TANDREL_JOBS:-$(nproc)}
    ARGS=()
    while [ $# -gt 0 ]; do
        case "$1" in
            -j|--jobs)
                if [ $# -lt 2 ]; then echo "$1 needs a job count" >&2; exit 2; fi
                JOBS=$2
                shift 2
                ;;
            -j*) JOBS=${1#-j}; shift ;;
            --jobs=*) JOBS=${1#--jobs=}; shift ;;
            *) ARGS+=("$1"); shift ;;
        esac
    done
    case "$JOBS" in
        '' | *[!0-9]* | 0) echo "the job count must be a whole number from 1, not '$JOBS'" >&2; exit 2 ;;
    esac
}
