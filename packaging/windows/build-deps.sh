#!/usr/bin/env bash
# Cross-builds the libraries Quillon links on Windows as static libraries, from
# Debian's source packages, into one prefix:
#   packaging/windows/build-deps.sh SOURCES_DIR PREFIX
# SOURCES_DIR holds what `apt-get source --download-only` fetched; each
# package's upstream tarball is unpacked afresh under PREFIX.work, the patches
# packaging/windows/patches/PACKAGE-*.patch applied to that copy. A package
# whose stamp PREFIX/.built/PACKAGE exists is not built again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$1" && pwd)
prefix=$2
work=$prefix.work
jobs=${QUILLON_JOBS:-2}
toolchain=$here/mingw-w64-x86_64.cmake
mkdir -p "$prefix/.built" "$work"

cmake_common=(-G Ninja -Wno-dev
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUILLON_WINDOWS_DEPS="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_LIBDIR=lib
  # Source paths in the libraries (netcdf-cxx4's exception texts name their
  # file) relative to the package, not to this machine's cache.
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=" -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work/=")
zlib=/usr/x86_64-w64-mingw32/lib/libz.a
zlib_include=/usr/x86_64-w64-mingw32/include

# The upstream tarball named in a source package's .dsc, unpacked and patched
# into $work/NAME; prints that directory.
unpack() {
  local package=$1 name=$2 dsc tarball dir
  dsc=$(ls "$sources/${package}"_*.dsc | head -n 1)
  tarball=$(awk '/^Files:/{f=1;next} /^[^ ]/{f=0} f{print $3}' "$dsc" | grep -E '\.orig\.tar\.' | head -n 1)
  rm -rf "$work/$name" "$work/$name.unpack"
  mkdir -p "$work/$name.unpack"
  tar -xf "$sources/$tarball" -C "$work/$name.unpack"
  dir=$(find "$work/$name.unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mv "$dir" "$work/$name"
  rmdir "$work/$name.unpack"
  for p in "$here"/patches/"$name"-*.patch; do
    [ -e "$p" ] || continue
    patch -s -p1 -d "$work/$name" < "$p"
  done
  echo "$work/$name"
}

# configure + build + install of one CMake project, quietly into a log file.
cmake_build() {
  local name=$1 src=$2; shift 2
  local log=$work/$name.log
  echo "deps: $name" >&2
  mkdir -p "$work/$name-build"
  # Configure from the build tree: probes run under Wine write their answers
  # into the working directory, where HDF5 reads them.
  if ! { (cd "$work/$name-build" && cmake -S "$src" -B . "${cmake_common[@]}" "$@") &&
         cmake --build "$work/$name-build" -j "$jobs" &&
         cmake --install "$work/$name-build"; } > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "deps: $name failed, whole log in $log" >&2
    exit 1
  fi
  touch "$prefix/.built/$name"
}

built() { [ -e "$prefix/.built/$1" ]; }

if ! built hdf5; then
  src=$(unpack hdf5 hdf5)
  # Its type probes run under Wine (the toolchain's emulator).
  cmake_build hdf5 "$src" -DBUILD_STATIC_LIBS=ON -DONLY_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_FORTRAN=OFF \
    -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_JAVA=OFF -DHDF5_BUILD_HL_LIB=ON \
    -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ALLOW_EXTERNAL_SUPPORT=NO \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR="$zlib_include"
fi

hdf5_lib() { ls "$prefix"/lib/lib$1.a "$prefix"/lib/$1.a 2>/dev/null | head -n 1; }

if ! built netcdf; then
  src=$(unpack netcdf netcdf)
  cmake_build netcdf "$src" -DENABLE_DAP=OFF -DENABLE_BYTERANGE=OFF -DENABLE_PLUGINS=OFF \
    -DENABLE_NCZARR=OFF -DENABLE_LIBXML2=OFF -DENABLE_MMAP=OFF -DBUILD_UTILITIES=OFF \
    -DENABLE_TESTS=OFF -DENABLE_EXAMPLES=OFF -DENABLE_FILTER_TESTING=OFF -DENABLE_HDF4=OFF \
    -DNC_FIND_SHARED_LIBS=OFF -DENABLE_DOXYGEN=OFF \
    -DHDF5_C_LIBRARY="$(hdf5_lib hdf5)" -DHDF5_HL_LIBRARY="$(hdf5_lib hdf5_hl)" \
    -DHDF5_INCLUDE_DIR="$prefix/include" \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR="$zlib_include"
fi

if ! built netcdf-cxx4; then
  src=$(unpack netcdf-cxx netcdf-cxx4)
  # No filter plugins: they are test DLLs. Its exception texts name the
  # source file alone ("file: ncFile.cpp"), as Debian's Linux build does.
  cmake_build netcdf-cxx4 "$src" -DNCXX_ENABLE_TESTS=OFF -DENABLE_DOXYGEN=OFF -DNC_HAS_DEF_VAR_FILTER=0 \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src/cxx4/=" \
    -DnetCDF_LIBRARIES="$prefix/lib/libnetcdf.a" -DnetCDF_INCLUDE_DIR="$prefix/include" \
    -DHDF5_C_LIBRARY_hdf5="$(hdf5_lib hdf5)" \
    -DCMAKE_REQUIRED_LIBRARIES="$(hdf5_lib hdf5_hl);$(hdf5_lib hdf5);$zlib"
fi

if ! built libpng; then
  src=$(unpack libpng1.6 libpng)
  cmake_build libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR="$zlib_include"
fi

if ! built libjpeg-turbo; then
  src=$(unpack libjpeg-turbo libjpeg-turbo)
  # No SIMD: it needs nasm, and JUCE only decodes the odd JPEG.
  # Its install directories must be absolute. JUCE's JPEG glue also includes
  # jpegint.h, which is not installed.
  cmake_build libjpeg-turbo "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include"
  cp "$src/jpegint.h" "$prefix/include/"
fi

if ! built soxr; then
  src=$(unpack libsoxr soxr)
  # The resampler of --rate. No OpenMP: its threads would be a DLL.
  cmake_build soxr "$src" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
fi

if ! built fftw3; then
  src=$(unpack fftw3 fftw3)
  # The inverse transforms of spectra of any length: double precision only,
  # no threads, no Fortran wrappers.
  cmake_build fftw3 "$src" -DBUILD_TESTS=OFF -DENABLE_THREADS=OFF -DENABLE_OPENMP=OFF -DENABLE_FLOAT=OFF \
    -DENABLE_LONG_DOUBLE=OFF -DENABLE_QUAD_PRECISION=OFF -DDISABLE_FORTRAN=ON
fi

if ! built qhull; then
  src=$(unpack qhull qhull)
  # The convex hull of the measured directions (their triangulation on the
  # sphere): only its reentrant static library is linked.
  cmake_build qhull "$src" -DBUILD_STATIC_LIBS=ON
fi

if ! built googletest; then
  rm -rf "$work/googletest"
  cp -r /usr/src/googletest "$work/googletest"
  cmake_build googletest "$work/googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
fi

cp "$work"/*.log "$prefix/.built/" 2>/dev/null || true
rm -rf "$work"
touch "$prefix/.built/all"
