#!/usr/bin/env bash
# Takes a fresh Debian 12 machine (root, apt and npm reachable) to everything the
# build and the tests need. Safe to run again: it only installs what is missing.
#   --peers   also the LV2 peers and lilv for tools/peers.sh
#   --profile also perf, for the profile per stage (tools/stages.sh)
#   --arm64   also Debian's arm64 cross compiler, qemu-user and the arm64 libraries
#             (multiarch), for the arm64 build and its tests under emulation
#   --windows also MinGW-w64, wine and NSIS, and libpng and libjpeg built for Windows
#             from Debian's source packages (tools/windows-deps.sh), for the Windows
#             build, its installer and its tests under wine
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source lv2-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libgl-dev libcurl4-gnutls-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libgtk-3-dev libwebkit2gtk-4.0-dev libjack-jackd2-dev
  libgtest-dev libgmock-dev
  clang-19 libclang-rt-19-dev
  libsndfile1-dev libebur128-dev
  liblilv-dev sordi
  xvfb xauth libxtst-dev
  lintian
  ca-certificates
)
arm64=no
windows=no
for option in "$@"; do
  case "$option" in
    # The side-by-side benchmark (tools/peers.sh) times Debian's LV2 peers with a small lilv host.
    --peers) packages+=(lilv-utils lsp-plugins-lv2 x42-plugins calf-plugins) ;;
    # The profile per stage (tools/stages.sh) samples with perf.
    --profile) packages+=(linux-perf) ;;
    # What the arm64 build links, for arm64: JUCE's system libraries, GoogleTest, the renderer's.
    --arm64)
      arm64=yes
      packages+=(g++-aarch64-linux-gnu qemu-user-static)
      for p in libfreetype-dev libfontconfig1-dev libasound2-dev libx11-dev libxext-dev libxinerama-dev \
               libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev \
               libgtest-dev libsndfile1-dev libebur128-dev; do
        packages+=("$p:arm64")
      done
      ;;
    # The posix thread model's compilers only: JUCE needs std::mutex, which the win32 model lacks.
    # x11-utils and x11-apps to find and save the Standalone's window, dpkg-dev for apt-get source.
    --windows)
      windows=yes
      packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis x11-utils x11-apps dpkg-dev)
      ;;
    *) echo "setup: unknown option $option" >&2; exit 2 ;;
  esac
done

# The Windows image libraries are built from Debian's source packages: apt needs a
# deb-src entry for the same archive and suites as the binary one, signed by the same key.
srcList=/etc/apt/sources.list.d/tamsel-deb-src.sources
needSources=no
if [ "$windows" = yes ] && [ -z "$(apt-cache showsrc libpng1.6 2>/dev/null | sed -n '/^Version:/p')" ]; then
  needSources=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "$needSources" = yes ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}) or Debian's source index; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$needSources" = yes ]; then
    echo "setup: adding Debian's source index ($srcList)"
    cat >"$srcList" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  echo "setup: installing ${missing[*]}"
  if [ "$arm64" = yes ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt-get update -qq
  [ "${#missing[@]}" -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ "$windows" = no ] || bash "$here/tools/windows-deps.sh"
# npm fetches the typeface; machines of this kind ship Node.js with npm, Debian's packages are the fallback.
if ! command -v npm >/dev/null 2>&1; then
  [ "$(id -u)" -eq 0 ] || { echo "setup: npm is missing; run this script as root" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# The typeface: Fredoka SemiBold from the npm registry, checked against its known hash.
font="$here/resources/Fredoka-SemiBold.ttf"
want=021e30b2bb317fa3618bad84289179f93c9607220cbf9a77ff3f83d7688e43a8
have() { [ -f "$font" ] && [ "$(sha256sum "$font" | cut -d' ' -f1)" = "$want" ]; }
if ! have; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent @expo-google-fonts/fredoka@0.4.1 >/dev/null)
  tar -xzf "$tmp"/expo-google-fonts-fredoka-0.4.1.tgz -C "$tmp" package/600SemiBold/Fredoka_600SemiBold.ttf
  got="$(sha256sum "$tmp/package/600SemiBold/Fredoka_600SemiBold.ttf" | cut -d' ' -f1)"
  if [ "$got" != "$want" ]; then
    echo "setup: FONT CHECKSUM MISMATCH: got $got, expected $want; refusing to use it" >&2
    exit 1
  fi
  mkdir -p "$here/resources"
  install -m 0644 "$tmp/package/600SemiBold/Fredoka_600SemiBold.ttf" "$font"
  echo "setup: font installed at resources/Fredoka-SemiBold.ttf"
fi
echo "setup: ready"
