#!/usr/bin/env bash
# The Windows build on Debian 12, from the repository root: installs the cross
# tools and Wine with apt-get, cross-builds the libraries from Debian's source
# packages (cached outside the repository, keyed by their versions), builds
# both programs, their tests and the installer into build-windows/ and runs
# the tests under Wine: the engine, batch and command-line tests (ctest), the
# window under Xvfb, the installer in a fresh Wine prefix and, when the Linux
# build's quillon-convert is there (build/, scripts/test.sh makes it), the
# shared sets converted by both compared.
#   scripts/windows.sh            everything
#   scripts/windows.sh --no-test  without the tests
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
run_tests=1
[ "${1:-}" = "--no-test" ] && run_tests=0
jobs=${QUILLON_JOBS:-2}
export QUILLON_JOBS=$jobs

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# --- tools -------------------------------------------------------------------
bash scripts/setup.sh
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 nsis dpkg-dev googletest
          juce-modules-source patch xvfb xdotool imagemagick python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: installing ${missing[*]}"
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# apt-get source needs a deb-src entry: the same mirror as the machine's
# Debian entry, and no other.
if ! grep -qsE '^\s*(deb-src\s|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
       /etc/apt/sources.list.d/*.sources; then
  mirror=$(grep -hsE '^\s*URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n 1)
  [ -n "$mirror" ] || mirror=$(grep -hsE '^\s*deb\s' /etc/apt/sources.list | grep -v security |
                              sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?(\S+).*/\2/' | head -n 1)
  if [ -z "$mirror" ]; then
    echo "windows: no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources to take" \
         "the library sources from; add a deb-src entry for bookworm and run again" >&2
    exit 1
  fi
  echo "windows: adding deb-src for bookworm from $mirror"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $sudo tee /etc/apt/sources.list.d/quillon-deb-src.sources > /dev/null
  $sudo apt-get update -q
fi

# --- dependencies ------------------------------------------------------------
source_packages=(hdf5 netcdf netcdf-cxx libpng1.6 libjpeg-turbo libsoxr fftw3 qhull)
versions=()
for p in "${source_packages[@]}"; do
  dsc=$(apt-get source --print-uris "$p" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' | head -n 1)
  [ -n "$dsc" ] || { echo "windows: no source package $p (is there a deb-src entry?)" >&2; exit 1; }
  versions+=("${dsc%.dsc}")
done
for p in googletest gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev; do
  versions+=("${p}_$(dpkg-query -W -f='${Version}' "$p")")
done
# The key: the versions, readable, and a digest of them with the recipe.
short=$(printf '%s\n' "${versions[@]}" | sed -E 's/_([0-9]+:)?([0-9.]+).*/-\2/' | tr '\n' '_' | sed 's/_$//')
digest=$( { printf '%s\n' "${versions[@]}"; cat packaging/windows/build-deps.sh \
            packaging/windows/mingw-w64-x86_64.cmake $(ls packaging/windows/patches/* | grep -v /juce-); } |
          sha256sum | cut -c1-10)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quillon-windows/$short-$digest
prefix=$cache/prefix

# A Wine prefix of its own, made once (configure probes and tests run in it).
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillon-windows/wine}
export WINEDEBUG=-all
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the Wine prefix $WINEPREFIX"
  wineboot -i > /dev/null 2>&1 || true
fi

start=$(date +%s)
if [ -e "$prefix/.built/all" ]; then
  echo "windows: dependencies from the cache $cache"
else
  echo "windows: building the dependencies into $cache (log files in $prefix.work)"
  mkdir -p "$cache/sources"
  # apt verifies each file against the release's hashes. A missing Debian
  # packaging tarball is no loss: only the upstream tarball is built.
  (cd "$cache/sources" && apt-get source --download-only "${source_packages[@]}" > download.log 2>&1) || true
  for p in "${source_packages[@]}"; do
    ls "$cache/sources/${p}"_*.orig.tar.* > /dev/null 2>&1 ||
      { cat "$cache/sources/download.log" >&2; echo "windows: no upstream tarball of $p" >&2; exit 1; }
  done
  nice -n 10 packaging/windows/build-deps.sh "$cache/sources" "$prefix"
fi
echo "windows: dependencies ready in $(( $(date +%s) - start )) s"

# JUCE's modules patched for Windows: a copy keyed by the package's version
# and the patches.
juce_modules=(juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
juce_version=$(dpkg-query -W -f='${Version}' juce-modules-source)
juce_digest=$(cat packaging/windows/patches/juce-*.patch | sha256sum | cut -c1-10)
juce=${XDG_CACHE_HOME:-$HOME/.cache}/quillon-windows/juce-${juce_version%%+*}-$juce_digest
if [ ! -e "$juce/.complete" ]; then
  rm -rf "$juce"
  mkdir -p "$juce"
  for m in "${juce_modules[@]}"; do
    cp -r "/usr/share/juce/modules/$m" "$juce/"
  done
  for p in packaging/windows/patches/juce-*.patch; do
    patch -s -p1 -d "$juce" < "$p"
  done
  touch "$juce/.complete"
fi

# --- Quillon -----------------------------------------------------------------
start=$(date +%s)
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Libraries found in another cache entry must be looked up afresh.
if [ -e build-windows/CMakeCache.txt ] && ! grep -qxF "QUILLON_WINDOWS_DEPS:PATH=$prefix" build-windows/CMakeCache.txt; then
  rm build-windows/CMakeCache.txt
fi
cmake -S . -B build-windows -G Ninja "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$top/packaging/windows/mingw-w64-x86_64.cmake" -DQUILLON_WINDOWS_DEPS="$prefix" \
  -DQUILLON_JUCE_MODULES_DIR="$juce" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WERROR=ON -DQUILLON_WITH_JUCE=ON -DQUILLON_WITH_APP=ON \
  -DQUILLON_BENCH=OFF
nice -n 10 cmake --build build-windows -j "$jobs"
echo "windows: Quillon built in $(( $(date +%s) - start )) s"

version=$(sed -n 's/^project(Quillon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "windows: the installer is build-windows/quillon-$version-setup.exe"

if [ "$run_tests" = 1 ]; then
  start=$(date +%s)
  sofa=$(cd "$top/../shared/sofa" 2> /dev/null && pwd || true)
  # One Wine server for the whole run: a test's Wine client that met a server
  # shutting down after the previous test would fail at once. Its own output
  # goes to a file, so that it holds no pipe of ctest's open.
  wineserver -p > build-windows/wineserver.log 2>&1 < /dev/null &
  trap 'wineserver -k > /dev/null 2>&1 || true' EXIT
  wineboot > /dev/null 2>&1 || true
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
  # The Wine scripts convert a real measured set.
  if [ -n "$sofa" ]; then
    echo "== the window under Wine and Xvfb =="
    tests/windows/window_test.sh build-windows/app/quillon.exe "$sofa/MIT_KEMAR_normal_pinna.sofa" \
      build-windows/screenshot-wine.png
    echo "== the installer in a fresh Wine prefix =="
    tests/windows/install_test.sh "build-windows/quillon-$version-setup.exe" "$sofa/MIT_KEMAR_normal_pinna.sofa"
    if [ -x build/cli/quillon-convert ]; then
      echo "== the shared sets, Windows against Linux =="
      python3 tests/windows/compare_sets.py build/cli/quillon-convert build-windows/cli/quillon-convert.exe \
        "$sofa" build-windows/compare
    fi
  else
    echo "windows: no shared SOFA sets beside the repository: the window, installer and comparison tests skipped"
  fi
  echo "windows: tests ran in $(( $(date +%s) - start )) s"
fi
