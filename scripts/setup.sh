#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine (as root), if missing.
set -euo pipefail
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
command -v wine >/dev/null || need+=(wine wine32:i386)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v cmake >/dev/null || need+=(cmake)
command -v python3 >/dev/null || need+=(python3)
# The demo's and the benchmark's pictures, drawn without a display by the system's own python3
# (scripts/env.sh), which another python3 earlier on the PATH would not see.
/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || need+=(python3-matplotlib)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
if dpkg -s wine32:i386 >/dev/null 2>&1; then :; else
    case " ${need[*]-} " in *" wine32:i386 "*) ;; *) need+=(wine32:i386) ;; esac
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
