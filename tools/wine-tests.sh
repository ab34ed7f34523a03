#!/usr/bin/env bash
# Runs the Windows tree's tests (CTest) under wine:
#   bash tools/wine-tests.sh [BUILD-DIR] [CTest options]     (default build-windows/)
# All on one virtual display (wine's desktop belongs to the display of the first
# program a prefix runs) and one wine server for the whole run, started here with its
# prefix made or brought up to date before the tests start side by side, and
# stopped at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$here/build-windows"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then tree="$(cd "$1" && pwd)"; shift; fi
[ -x "$tree/wine-run" ] || { echo "wine-tests: $tree is not a Windows build tree (bash tools/build.sh --windows -DTAMSEL_TESTS=ON)" >&2; exit 2; }

export WINEPREFIX="$tree/wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
cd "$tree"
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    trap "wineserver -k 2>/dev/null || true" EXIT
    wineserver -p
    ./wine-run wineboot -u
    ctest "$@"' wine-tests "$@"
