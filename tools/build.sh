#!/usr/bin/env bash
# Configures and builds the Release tree in build/ (ccache keeps rebuilds short).
#   --windows  the Windows x86-64 tree in build-windows/ instead (MinGW-w64, after
#              tools/setup.sh --windows): the VST3 bundle, the Standalone Tamsel.exe
#              and the installer Tamsel-<version>-win64-setup.exe
# Further arguments go to CMake (-DTAMSEL_TESTS=ON, say).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree=build
options=()
if [ "${1:-}" = "--windows" ]; then
    shift
    tree=build-windows
    # Its tests (-DTAMSEL_TESTS=ON) compare its fixed render with the Release tree's.
    options=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/x86_64-w64-mingw32.cmake" -DTAMSEL_TESTS=OFF
             -DTAMSEL_NATIVE_BUILD="$here/build")
fi
cmake -S "$here" -B "$here/$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" "$@" >/dev/null
cmake --build "$here/$tree" --parallel "$(nproc)"
