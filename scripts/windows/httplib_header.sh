#!/usr/bin/env bash
# The whole cpp-httplib header for the Windows test build, printed as its folder:
#   scripts/windows/httplib_header.sh
# Debian's libcpp-httplib-dev ships the header split for its compiled library, whose
# other half exists for Linux only; the test programs' loopback servers (the stand-in
# service, the model server) need the whole header on Windows. It is taken from the
# Debian source package of the same version as the Linux one (apt-get source: the
# files are checked against the signed archive), once, into
# $DEPS_DIR/win64-cpp-httplib-<version>, marked as a system header so that the
# project's warnings stay on its own code.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
dir="$DEPS_DIR/win64-cpp-httplib-$version"
if [ ! -f "$dir/httplib.h" ]; then
  echo "== Fetching the source of cpp-httplib $version (the whole header, for Windows)" >&2
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -q --download-only "cpp-httplib=$version" >"$work/fetch.log" 2>&1) ||
    { cat "$work/fetch.log" >&2; exit 1; }
  dpkg-source -x "$work"/*.dsc "$work/src" >/dev/null 2>&1
  mkdir -p "$dir"
  { echo "#pragma GCC system_header"; cat "$work/src/httplib.h"; } >"$dir/httplib.h.tmp"
  mv "$dir/httplib.h.tmp" "$dir/httplib.h"
fi
echo "$dir"
