#!/usr/bin/env bash
# Installs what is missing, builds (warnings as errors), and runs every test. Exits non-zero on any failure.
# Arguments go to the ctest run of the whole suite.
set -euo pipefail
t0=$(date +%s)
hardening="${ORVALIS_HARDENING:-asan tsan fuzz}"
# The whole suite runs once: under AddressSanitizer + UndefinedBehaviorSanitizer
# when that stage runs (every test of the suite, with more checks), otherwise in
# the normal tree (ORVALIS_QUICK=1, or a run without the asan stage). The normal
# tree then builds the program, the tools and the tests whose figures hold only
# without sanitizers (the soak), and runs those.
suite_under_asan=0
if [ "${ORVALIS_QUICK:-0}" != 1 ] && [[ " $hardening " == *" asan "* ]]; then suite_under_asan=1; fi
if [ "$suite_under_asan" = 1 ]; then
  BUILD_TARGETS="transcript_claude_vps tools uninstrumented_tests"
fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup_all -DORVALIS_WERROR=ON
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
if [ "$suite_under_asan" = 1 ]; then
  ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 -L soak
  export ORVALIS_SUITE_ARGS="$*"
else
  ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 "$@"
fi
echo "== Normal build and suite: $(( $(date +%s) - t0 ))s"
# The release stages (ORVALIS_QUICK=1 skips them too): the Windows program, then the
# Debian package built and checked (lintian, the menu
# entry, AppStream, install, start from the menu entry, removal).
if [ "${ORVALIS_QUICK:-0}" != 1 ]; then
  t1=$(date +%s)
  # The Windows program from the dependency cache (scripts/windows_deps.sh), its setup
  # file installed under wine; with the cache not built, that stage says it is skipped
  # and a Windows compiler still reads every source of the program.
  if bash "$ROOT/scripts/windows_deps.sh" --prefix >/dev/null; then
    bash "$ROOT/scripts/windows_build.sh"
    echo "== Windows stage: $(( $(date +%s) - t1 ))s"
  else
    bash "$ROOT/scripts/windows_build.sh"
    bash "$ROOT/scripts/windows_syntax.sh"
    echo "== Windows syntax stage: $(( $(date +%s) - t1 ))s"
  fi
  t1=$(date +%s)
  bash "$ROOT/scripts/package.sh"
  bash "$ROOT/scripts/package_check.sh"
  echo "== Package stage: $(( $(date +%s) - t1 ))s"
fi
# Hardening stages (scripts/hardening.sh: asan, tsan, fuzz), named in
# ORVALIS_HARDENING; ORVALIS_QUICK=1 skips them for a developer's quick run.
if [ "${ORVALIS_QUICK:-0}" != 1 ]; then
  # shellcheck disable=SC2086
  bash "$ROOT/scripts/hardening.sh" $hardening
fi
echo "== Whole test command: $(( $(date +%s) - t0 ))s"
