#!/usr/bin/env bash
# Installs what is missing, builds (warnings as errors), and runs every test. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
t0=$(date +%s)
setup_all -DORVALIS_WERROR=ON
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 "$@"
echo "== Normal build and suite: $(( $(date +%s) - t0 ))s"
# The release stages (ORVALIS_QUICK=1 skips them too): every program source read by
# a Windows compiler, then the Debian package built and checked (lintian, the menu
# entry, AppStream, install, start from the menu entry, removal).
if [ "${ORVALIS_QUICK:-0}" != 1 ]; then
  t1=$(date +%s)
  bash "$ROOT/scripts/windows_syntax.sh"
  echo "== Windows syntax stage: $(( $(date +%s) - t1 ))s"
  t1=$(date +%s)
  bash "$ROOT/scripts/package.sh"
  bash "$ROOT/scripts/package_check.sh"
  echo "== Package stage: $(( $(date +%s) - t1 ))s"
fi
# Hardening stages (scripts/hardening.sh: asan, tsan, fuzz), named in
# ORVALIS_HARDENING; ORVALIS_QUICK=1 skips them for a developer's quick run.
if [ "${ORVALIS_QUICK:-0}" != 1 ]; then
  # shellcheck disable=SC2086
  bash "$ROOT/scripts/hardening.sh" ${ORVALIS_HARDENING:-asan tsan fuzz}
fi
