#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows, every library the program and its tests link:
# Qt 6 (Core, Gui, Widgets, Network, Test and the Windows plugins), PortAudio,
# libsndfile, libsoxr, curl (Schannel), GoogleTest from Debian's source packages,
# whisper.cpp from the same pinned npm tarball as the Linux build, nlohmann/json and
# cpp-httplib (headers) from the Debian packages. Everything goes into one prefix,
#   $DEPS_DIR/win64-<key>
# where <key> is a hash of this script, the toolchain file, header and patches in
# scripts/windows/, the compiler's version and
# the source versions, so that a change to any of them builds a new prefix. Resumable:
# each library is stamped when installed, and an interrupted one resumes its build.
# Sources are fetched by apt-get source, which checks each file against the signed
# archive index, and unpacked by dpkg-source, which checks them against the .dsc.
#   scripts/windows_deps.sh            builds what is missing, then prints the prefix
#   scripts/windows_deps.sh --prefix   prints the prefix only (exit 1 when not complete)
# Takes 40 to 60 minutes on 2 cores the first time (Qt is most of it); run it niced
# in the background when work starts on a machine: nice scripts/windows_deps.sh &
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
WIN_DIR="$ROOT/scripts/windows"
TOOLCHAIN="$WIN_DIR/toolchain-mingw64.cmake"
CC_WIN=x86_64-w64-mingw32-gcc-posix

# Source packages, exactly as the build expects them.
WIN_SOURCES=(
  "qt6-base 6.4.2+dfsg-10"
  "portaudio19 19.6.0-1.2"
  "libsndfile 1.2.0-1+deb12u1"
  "libsoxr 0.1.3-4"
  "curl 7.88.1-10+deb12u15"
  "googletest 1.12.1-0.2"
)
WIN_HOST_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev
  wine wine64 nsis qt6-base-dev qt6-base-dev-tools nlohmann-json3-dev libcpp-httplib-dev)

win_key() {
  {
    cat "${BASH_SOURCE[0]}"
    find "$WIN_DIR" -maxdepth 1 \( -name '*.cmake' -o -name '*.h' \) -print0 | sort -z | xargs -0 cat
    find "$WIN_DIR/patches" -type f -print0 2>/dev/null | sort -z | xargs -0 -r cat
    "$CC_WIN" --version 2>/dev/null | head -n1
    printf '%s\n' "${WIN_SOURCES[@]}" "$WHISPER_NPM_INTEGRITY"
  } | sha256sum | cut -c1-12
}
WIN_PREFIX="$DEPS_DIR/win64-$(win_key)"
WIN_WORK="$DEPS_DIR/win64-work"

if [ "${1:-}" = --prefix ]; then
  echo "$WIN_PREFIX"
  [ -f "$WIN_PREFIX/.complete" ]
  exit
fi

# A deb-src entry for the mirror and suites the machine already uses.
add_deb_src() {
  local list=/etc/apt/sources.list.d/orvalis-deb-src.sources
  [ -f "$list" ] && return 0
  echo "== Adding Debian source packages (deb-src) for the machine's own mirror"
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources |
    sed 's/^Types: deb$/Types: deb-src/' | as_root tee "$list" >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
}

install_win_host_packages() {
  local missing=() p
  for p in "${WIN_HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ "${#missing[@]}" = 0 ] && return 0
  echo "== Installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
}

# source_dir <package> <version>: fetches (checked) and unpacks it once; prints the folder.
source_dir() {
  local pkg="$1" version="$2" dir="$WIN_WORK/src/$1-$2"
  if [ ! -f "$dir/.unpacked" ]; then
    echo "== Fetching the source of $pkg $version" >&2
    rm -rf "$dir" "$WIN_WORK/src/$pkg.fetch"
    mkdir -p "$WIN_WORK/src/$pkg.fetch"
    (cd "$WIN_WORK/src/$pkg.fetch" && apt-get source -q --download-only "$pkg=$version" >&2)
    dpkg-source -x "$WIN_WORK/src/$pkg.fetch/"*.dsc "$dir" >&2
    local patch
    for patch in "$WIN_DIR/patches/$pkg"-*.patch; do
      [ -f "$patch" ] || continue
      echo "== Patching $pkg: $(basename "$patch")" >&2
      patch -d "$dir" -p1 -s <"$patch"
    done
    rm -rf "$WIN_WORK/src/$pkg.fetch"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

version_of() {
  local entry
  for entry in "${WIN_SOURCES[@]}"; do
    [ "${entry%% *}" = "$1" ] && { echo "${entry#* }"; return; }
  done
  return 1
}

# cmake_dep <name> <source folder> <cmake args...>: configures, builds and installs one
# library into the prefix, once.
cmake_dep() {
  local name="$1" src="$2"; shift 2
  [ -f "$WIN_PREFIX/.done-$name" ] && return 0
  echo "== Building $name for Windows"
  use_ccache
  cmake -S "$src" -B "$WIN_WORK/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" -DCMAKE_PREFIX_PATH="$WIN_PREFIX" \
    "${CCACHE_ARGS[@]}" "$@" >"$WIN_WORK/$name.configure.log" ||
    { tail -n 40 "$WIN_WORK/$name.configure.log" >&2; exit 1; }
  cmake --build "$WIN_WORK/build/$name" -j"$JOBS"
  cmake --install "$WIN_WORK/build/$name" >/dev/null
  touch "$WIN_PREFIX/.done-$name"
}

# write_pc <name> <version> <libs>: a pkg-config file for a library whose build
# writes none on Windows.
write_pc() {
  mkdir -p "$WIN_PREFIX/lib/pkgconfig"
  cat >"$WIN_PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$WIN_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: $1
Description: $1 for Windows (orvalis dependency cache)
Version: $2
Libs: -L\${libdir} $3
Cflags: -I\${includedir}
EOF
}

build_qt() {
  local src
  src="$(source_dir qt6-base "$(version_of qt6-base)")"
  cmake_dep qtbase "$src" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
}

build_portaudio() {
  local src
  src="$(source_dir portaudio19 "$(version_of portaudio19)")"
  # The MME host API only: it is in every Windows and needs no header mingw-w64 lacks.
  cmake_dep portaudio "$src" -DPA_USE_WMME=ON -DPA_USE_DS=OFF -DPA_USE_WASAPI=OFF \
    -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF -DPA_USE_ASIO=OFF -DPA_BUILD_STATIC=OFF
  [ -f "$WIN_PREFIX/.done-portaudio-pc" ] && return 0
  write_pc portaudio-2.0 19.6.0 "-lportaudio"
  touch "$WIN_PREFIX/.done-portaudio-pc"
}

build_sndfile() {
  local src
  src="$(source_dir libsndfile "$(version_of libsndfile)")"
  # WAV is the only format the program reads and writes: no codec libraries.
  cmake_dep sndfile "$src" -DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
    -DINSTALL_MANPAGES=OFF -DBUILD_REGTEST=OFF
}

build_soxr() {
  local src
  src="$(source_dir libsoxr "$(version_of libsoxr)")"
  cmake_dep soxr "$src" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
  [ -f "$WIN_PREFIX/.done-soxr-pc" ] && return 0
  write_pc soxr 0.1.3 "-lsoxr"
  touch "$WIN_PREFIX/.done-soxr-pc"
}

build_curl() {
  local src
  src="$(source_dir curl "$(version_of curl)")"
  # Windows' own TLS (Schannel) and certificate store; HTTP(S) only.
  cmake_dep curl "$src" -DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
}

build_googletest() {
  local src
  src="$(source_dir googletest "$(version_of googletest)")"
  cmake_dep googletest "$src" -DBUILD_SHARED_LIBS=OFF -Dgtest_force_shared_crt=ON
}

# The speech engine: the Linux build's checked tarball, ggml's own thread pool, AVX2.
build_whisper_win() {
  [ -f "$WIN_PREFIX/.done-whisper" ] && return 0
  build_whisper_into "$WIN_PREFIX/whisper" whisper-win64 whisper \
    "set(ORVALIS_WHISPER_OPENMP OFF)" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DWHISPER_BUILD_EXAMPLES=OFF \
    -DGGML_OPENMP=OFF -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON \
    "-DCMAKE_C_FLAGS=-include $WIN_DIR/thread_power_throttling.h"
  touch "$WIN_PREFIX/.done-whisper"
}

# Header-only libraries are the same on every system: the Debian packages' copies.
copy_headers() {
  [ -f "$WIN_PREFIX/.done-headers" ] && return 0
  mkdir -p "$WIN_PREFIX/include" "$WIN_PREFIX/share/cmake" "$WIN_PREFIX/lib/pkgconfig"
  cp -r /usr/include/nlohmann "$WIN_PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$WIN_PREFIX/share/cmake/"
  cp /usr/include/httplib.h "$WIN_PREFIX/include/"
  sed "s|^prefix=.*|prefix=$WIN_PREFIX|" /usr/lib/x86_64-linux-gnu/pkgconfig/cpp-httplib.pc \
    >"$WIN_PREFIX/lib/pkgconfig/cpp-httplib.pc"
  touch "$WIN_PREFIX/.done-headers"
}

main() {
  install_win_host_packages
  add_deb_src
  mkdir -p "$WIN_PREFIX" "$WIN_WORK"
  exec 8>"$DEPS_DIR/.win64.lock"
  flock 8
  if [ ! -f "$WIN_PREFIX/.complete" ]; then
    local t0 step
    t0=$(date +%s)
    for step in copy_headers build_whisper_win build_portaudio build_sndfile build_soxr build_curl \
                build_googletest build_qt; do
      "$step"
      echo "== Windows dependencies: $step done ($(( $(date +%s) - t0 )) s so far)"
    done
    touch "$WIN_PREFIX/.complete"
    rm -rf "$WIN_WORK"
  fi
  echo "$WIN_PREFIX"
}
main
