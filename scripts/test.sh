#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
t0=$(date +%s)
setup_all
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 "$@"
echo "== Normal build and suite: $(( $(date +%s) - t0 ))s"
# Sanitizer trees and fuzzing (scripts/hardening.sh); ORVALIS_QUICK=1 skips them
# for a developer's quick run. CI runs them all.
if [ "${ORVALIS_QUICK:-0}" != 1 ]; then
  bash "$ROOT/scripts/hardening.sh"
fi
