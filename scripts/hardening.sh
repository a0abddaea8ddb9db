#!/usr/bin/env bash
# The hardening stages of the test command, run after the normal suite:
#   asan  a second tree with AddressSanitizer + UndefinedBehaviorSanitizer, whole suite
#         (compiled by clang: the same checks in about half gcc's compile time)
#   tsan  a third tree with ThreadSanitizer, the tests labelled "threaded" (clang)
#   fuzz  clang + libFuzzer tree, each fuzz target for a bounded time over its corpus
# Usage: scripts/hardening.sh [stage...]   (default: all three, in this order)
# ORVALIS_FUZZ_SECONDS sets each fuzz target's time (default 45).
# Expects the set-up of scripts/common.sh done (packages, whisper.cpp build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SUPP="$ROOT/scripts/sanitizers"
FUZZ_SECONDS="${ORVALIS_FUZZ_SECONDS:-45}"
TIMINGS=()

stamp() { date +%s; }

# configure_tree <dir> <cmake args...>: an instrumented tree beside ./build, on the
# pinned whisper.cpp unless the arguments name another ORVALIS_WHISPER_PREFIX.
# Compiled through ccache when it is there, as the normal tree: a machine that ran the
# command before rebuilds only what changed.
configure_tree() {
  local dir="$1"; shift
  use_ccache
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DORVALIS_WHISPER_PREFIX="$WHISPER_PREFIX" \
    -DORVALIS_SHARED_MODELS="$SHARED_MODELS_DIR" "${CCACHE_ARGS[@]}" "$@" >/dev/null
}

export QT_QPA_PLATFORM=offscreen
# Sanitizer settings for everything run below, test discovery during the build
# included. Any report fails the program that made it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:allocator_may_return_null=0"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp"

stage_asan() {
  local t0; t0=$(stamp)
  local dir="${ORVALIS_ASAN_DIR:-$ROOT/build-asan}"
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: build ($dir, clang)"
  CC=clang CXX=clang++ configure_tree "$dir" -DORVALIS_SANITIZE=address,undefined
  cmake --build "$dir" -j"$JOBS"
  local t1; t1=$(stamp)
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 ${ORVALIS_SUITE_ARGS:-})
  TIMINGS+=("asan+ubsan: build $(( t1 - t0 ))s, suite $(( $(stamp) - t1 ))s")
}

stage_tsan() {
  local t0; t0=$(stamp)
  local dir="${ORVALIS_TSAN_DIR:-$ROOT/build-tsan}"
  # whisper.cpp with ThreadSanitizer and ggml's own threads (built once, then cached).
  echo "== ThreadSanitizer: whisper.cpp instrumented ($WHISPER_TSAN_PREFIX)"
  build_whisper_tsan
  local tw; tw=$(stamp)
  echo "== ThreadSanitizer: build of the threaded tests ($dir, clang)"
  CC=clang CXX=clang++ configure_tree "$dir" -DORVALIS_SANITIZE=thread -DORVALIS_WHISPER_PREFIX="$WHISPER_TSAN_PREFIX"
  cmake --build "$dir" -j"$JOBS" --target threaded_tests
  local t1; t1=$(stamp)
  echo "== ThreadSanitizer: threaded tests"
  # "x11": the tests on a real X display (see tests/recording/CMakeLists.txt).
  (cd "$dir" && ctest --output-on-failure -j"${ORVALIS_TEST_JOBS:-2}" --timeout 900 -L threaded -LE x11)
  TIMINGS+=("tsan: whisper.cpp $(( tw - t0 ))s, build $(( t1 - tw ))s, tests $(( $(stamp) - t1 ))s")
}

# fuzz_one <exe> <tree> <findings>: one fuzz target for FUZZ_SECONDS over its corpus;
# fails, with the end of its log, when it found a fault.
fuzz_one() {
  local exe="$1" dir="$2" findings="$3"
  local name; name="$(basename "$exe")"; name="${name#fuzz_}"
  # New inputs go to a scratch corpus; the committed seeds are only read.
  local work="$dir/corpus-work/$name"
  mkdir -p "$work"
  echo "== Fuzzing $name for ${FUZZ_SECONDS}s"
  if ! "$exe" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" \
      "$work" "$ROOT/tests/fuzz/corpus/$name" > "$dir/fuzz-$name.log" 2>&1; then
    echo "!! fuzz target $name found a fault (inputs in $findings):"
    tail -n 60 "$dir/fuzz-$name.log"
    return 1
  fi
  echo "== $name: $(grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/fuzz-$name.log" | tr -s ' \n' ' ')"
}

stage_fuzz() {
  local t0; t0=$(stamp)
  local dir="${ORVALIS_FUZZ_DIR:-$ROOT/build-fuzz}"
  echo "== Fuzz targets (clang, libFuzzer, address+undefined): build ($dir)"
  CC=clang CXX=clang++ configure_tree "$dir" -DORVALIS_FUZZ=ON
  cmake --build "$dir" -j"$JOBS" --target fuzz_targets
  local t1; t1=$(stamp)
  local findings="$dir/findings" failed=0
  mkdir -p "$findings"
  # Each fuzz target runs on one core: as many run at once as the machine has cores,
  # each for its whole time.
  local exe running=0
  for exe in "$dir"/bin/fuzz_*; do
    if [ "$running" -ge "$JOBS" ]; then wait -n || failed=1; running=$((running - 1)); fi
    fuzz_one "$exe" "$dir" "$findings" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do wait -n || failed=1; running=$((running - 1)); done
  TIMINGS+=("fuzz: build $(( t1 - t0 ))s, runs $(( $(stamp) - t1 ))s")
  [ "$failed" = 0 ]
}

stages=("$@")
[ "${#stages[@]}" -gt 0 ] || stages=(asan tsan fuzz)
# The first failing stage ends the run (and the test command) with an error.
for s in "${stages[@]}"; do "stage_$s"; done
echo "== Hardening stage times"
for line in "${TIMINGS[@]}"; do echo "   $line"; done
