#!/usr/bin/env bash
# Builds the two image libraries JUCE reads (libpng, libjpeg) for Windows x86-64 with
# MinGW, static, from Debian's own source packages. apt fetches the sources through
# the deb-src entry that tools/setup.sh adds, and checks each file against the
# archive's signed index as it does for every package; nothing is fetched otherwise.
# The result is kept in the cache folder (default ~/.cache/tamsel/mingw64) and built
# again only when Debian's versions change. Takes the folder from TAMSEL_WINDOWS_DEPS.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${TAMSEL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tamsel/mingw64}"

sources=(libpng1.6 libjpeg-turbo)
versions=""
for s in "${sources[@]}"; do
    v="$(apt-cache showsrc "$s" | awk '/^Version:/ { print $2 }' | sort -V | tail -1)"
    [ -n "$v" ] || { echo "windows-deps: apt knows no source package $s (is the deb-src entry there?)" >&2; exit 1; }
    versions+="$s=$v "
done
stamp="$prefix/.versions"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; then
    echo "windows-deps: $versions(cached in $prefix)"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
cd "$work"
for s in $versions; do
    apt-get source -qq "$s" >/dev/null   # fetches, checks and unpacks (with Debian's patches)
done

toolchain="$here/cmake/x86_64-w64-mingw32.cmake"
build() {
    local src=$1; shift
    cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DTAMSEL_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -Wno-dev "$@" >/dev/null
    cmake --build "$src/build" --parallel "$(nproc)" >/dev/null
    cmake --install "$src/build" >/dev/null
}
# zlib comes from Debian's libz-mingw-w64-dev.
build libpng1.6-*/ -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
# The SIMD code needs nasm for Windows objects; JUCE decodes few JPEGs, so plain C serves.
build libjpeg-turbo-*/ -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# JUCE's loader reads libjpeg's internals (JPEG_INTERNALS), whose header libjpeg does not install.
install -m 0644 libjpeg-turbo-*/jpegint.h "$prefix/include/"
rm -rf "$prefix/bin" "$prefix/share"
echo "$versions" >"$stamp"
echo "windows-deps: built $versions into $prefix"
