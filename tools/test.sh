#!/usr/bin/env bash
# Every test: set up the machine, then build and run through CTest
#   1. the Release build: unit, editor, renderer, real-time, host-loading, install and
#      soak tests (the soak runs beside step 2);
#   2. arm64: the same code cross-built (the plug-in formats too), its unit tests
#      under emulation, and its fixed render against the Release build's, bit for bit;
#   3. Windows x86-64: the same code cross-built with MinGW-w64 (the VST3, the
#      Standalone and the installer), and under wine its unit tests, its fixed render
#      against the Release build's on every path, the VST3 in JUCE's Windows hosting,
#      the Standalone's window and the installer's round trip;
#   4. AddressSanitizer + UndefinedBehaviorSanitizer (clang-19): the unit, editor and
#      threading tests again, and the state fuzzer for a bounded time;
#   5. ThreadSanitizer (clang-19): the threading tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$here/tools/setup.sh" --arm64 --windows

echo "== Release build and tests"
bash "$here/tools/build.sh" -DTAMSEL_TESTS=ON
(cd "$here/build" && ctest --output-on-failure --no-tests=error --timeout 1800 -j 2 -E '^Soak\.')

# The soak (an hour of audio, minutes on one core) runs beside the cross stages, in a
# process group of its own so that it goes with this script if that ends early; its
# exit status is awaited below.
(cd "$here/build" && exec setsid ctest --output-on-failure --no-tests=error --timeout 1800 -R '^Soak\.' \
    >"$here/build/soak.log" 2>&1) &
soak=$!
trap 'kill -TERM -- "-$soak" 2>/dev/null || true' EXIT

echo "== arm64 cross build and tests under emulation"
cmake -S "$here" -B "$here/build-arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" -DTAMSEL_TESTS=ON -DTAMSEL_NATIVE_BUILD="$here/build" >/dev/null
cmake --build "$here/build-arm64" --parallel "$(nproc)" \
    --target Tamsel_VST3 Tamsel_LV2 Tamsel_Standalone tamsel-render tamsel_tests tamsel_fixed_render
(cd "$here/build-arm64" && ctest --output-on-failure --timeout 900 -j 2)

echo "== Windows x86-64 cross build and tests under wine"
bash "$here/tools/build.sh" --windows -DTAMSEL_TESTS=ON
bash "$here/tools/wine-tests.sh" "$here/build-windows" --output-on-failure --no-tests=error --timeout 900 -j 2

echo "== Release: the soak test"
soakStatus=0
wait "$soak" || soakStatus=$?
cat "$here/build/soak.log"
[ "$soakStatus" = 0 ]

sanitized() {
    local kind=$1 dir=$2; shift 2
    echo "== $kind sanitizer build and tests"
    CC=clang-19 CXX=clang++-19 cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAMSEL_TESTS=ON -DTAMSEL_SANITIZE="$kind" >/dev/null
    cmake --build "$here/$dir" --parallel "$(nproc)" --target "$@"
}

sanitized address build-asan tamsel_tests tamsel_thread_tests tamsel_state_fuzzer
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --timeout 900 -j 2)

sanitized thread build-tsan tamsel_thread_tests
(cd "$here/build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure --timeout 900)
