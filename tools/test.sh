#!/usr/bin/env bash
# Every test: set up the machine, build everything with the tests, run them through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" -DTAMSEL_TESTS=ON
cd "$here/build"
ctest --output-on-failure --timeout 900
