#!/usr/bin/env bash
# The Windows stage of the test command: the program and its test programs
# cross-built for 64-bit Windows (mingw-w64, warnings as errors) against the
# dependency cache of scripts/windows_deps.sh, then started under wine:
# `Orvalis.exe --version`, the test suite through CTest (wine as the emulator,
# scripts/windows/wine_test.sh; what does not run under wine is listed with its
# reason in tests/CMakeLists.txt), and the setup file.
#   ORVALIS_WINDOWS=auto     (default) skipped at once when the cache is not built
#   ORVALIS_WINDOWS=require  a cache not built is a failure
#   ORVALIS_WINDOWS=off      skipped
# The dependencies are never built here: that takes most of an hour
# (nice scripts/windows_deps.sh & when work starts on a machine).
#   ORVALIS_WIN_BUILD_DIR  build folder (default ./build-win)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows/wine_env.sh"
mode="${ORVALIS_WINDOWS:-auto}"
case "$mode" in
  off) echo "== Windows stage: SKIPPED (ORVALIS_WINDOWS=off)"; exit 0 ;;
  auto|require) ;;
  *) echo "ORVALIS_WINDOWS must be auto, require or off (not \"$mode\")" >&2; exit 2 ;;
esac
if ! WIN_PREFIX="$(bash "$ROOT/scripts/windows_deps.sh" --prefix)"; then
  if [ "$mode" = require ]; then
    echo "== Windows stage: FAILED (dependency cache not built: run scripts/windows_deps.sh)" >&2
    exit 1
  fi
  echo "== Windows stage: SKIPPED (dependency cache not built: run scripts/windows_deps.sh)"
  exit 0
fi
BUILD_WIN="${ORVALIS_WIN_BUILD_DIR:-$ROOT/build-win}"
# The Windows Qt has its own platform plugins (windows, minimal), not the test
# command's offscreen one.
unset QT_QPA_PLATFORM

echo "== Windows: build ($BUILD_WIN, dependencies from $WIN_PREFIX)"
t_build=$(date +%s)
use_ccache
# The tests' wine prefix first: the build runs programs of the tree under wine too
# (the speech tests' random models are written by a tool of the tree).
wine_test_setup "$BUILD_WIN/wine-tests" "$WIN_PREFIX"
PKG_CONFIG_LIBDIR="$WIN_PREFIX/lib/pkgconfig" cmake -S "$ROOT" -B "$BUILD_WIN" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/scripts/windows/toolchain-mingw64.cmake" \
  -DCMAKE_PREFIX_PATH="$WIN_PREFIX" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DORVALIS_WHISPER_PREFIX="$WIN_PREFIX/whisper" -DCMAKE_BUILD_TYPE=Release -DORVALIS_WERROR=ON \
  -DORVALIS_BUILD_TESTS=ON -DORVALIS_WIN_HTTPLIB_DIR="$(bash "$ROOT/scripts/windows/httplib_header.sh")" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$ROOT/scripts/windows/wine_test.sh;$BUILD_WIN/wine-tests;$WIN_PREFIX" \
  "${CCACHE_ARGS[@]}" >/dev/null
cmake --build "$BUILD_WIN" -j"$JOBS" --target transcript_claude_vps orvalis-transcribe test_programs
echo "== Windows: build took $(( $(date +%s) - t_build ))s"

echo "== Windows: Orvalis.exe --version under wine"
version="$(grep -m1 '^CMAKE_PROJECT_VERSION:' "$BUILD_WIN/CMakeCache.txt" | cut -d= -f2)"
out="$(wine_run "$BUILD_WIN/bin/Orvalis.exe" --version | tr -d '\r' | head -n1)"
[ "$out" = "Orvalis $version" ] || { echo "Orvalis.exe --version said: \"$out\"" >&2; exit 1; }
echo "== Windows: $out"

# The test programs under wine, two at a time. Each start of a program under wine
# costs about a second, so each program is one CTest entry (tests/CMakeLists.txt).
echo "== Windows: tests under wine"
t_tests=$(date +%s)
trap 'wineserver -k 2>/dev/null || true' EXIT
(cd "$BUILD_WIN" && ctest --output-on-failure -j2 --timeout 300)
wineserver -k 2>/dev/null || true
echo "== Windows: tests under wine took $(( $(date +%s) - t_tests ))s"

# The setup file, installed and removed under wine.
bash "$ROOT/scripts/windows_setup.sh" "$BUILD_WIN" "$WIN_PREFIX"
