#!/usr/bin/env bash
# Builds the Debian package of the program: build-pkg/orvalis_<version>_<arch>.deb.
#   scripts/package.sh [-DORVALIS_SERVER_URL=https://… and other cmake settings]
# Installs what is missing, builds whisper.cpp once, then the program alone (no tests,
# no test libraries) in build-pkg/ and packs what `cmake --install` puts in place
# with CPack (run-time dependencies from dpkg-shlibdeps). Idempotent; prints the
# package's path on its last line.
#   ORVALIS_PKG_BUILD_DIR  build folder (default ./build-pkg)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PKG_BUILD_DIR="${ORVALIS_PKG_BUILD_DIR:-$ROOT/build-pkg}"

install_packages
build_whisper
# ccache, when there, shares the compilations with the development tree (same build
# type and warnings, so the same compile commands but for the tests' switches).
use_ccache
cmake -S "$ROOT" -B "$PKG_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_WERROR=ON \
  -DORVALIS_BUILD_TESTS=OFF -DORVALIS_WHISPER_PREFIX="$WHISPER_PREFIX" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${CCACHE_ARGS[@]}" "$@" >/dev/null
# What the package holds, and nothing else of the tree.
cmake --build "$PKG_BUILD_DIR" -j"$JOBS" --target transcript_claude_vps orvalis-transcribe orvalis_compressed_docs
rm -f "$PKG_BUILD_DIR"/orvalis_*.deb
(cd "$PKG_BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$PKG_BUILD_DIR"/orvalis_*.deb
