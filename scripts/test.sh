#!/usr/bin/env bash
# Builds Quillet as CI does (Debug, AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
# Installs missing Debian packages first (as root; otherwise it says what to run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD_DIR=${QUILLET_TEST_BUILD_DIR:-build}
JOBS=${QUILLET_JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=address,undefined
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
CTEST_LOG="$BUILD_DIR/ctest-summary.log"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -L 'unit|integration|ui' | tee "$CTEST_LOG"

# Extra passes that need builds of their own (ThreadSanitizer, fuzzers) live in scripts/test.d/.
if [ -d scripts/test.d ]; then
  for step in scripts/test.d/*.sh; do
    [ -e "$step" ] || continue
    echo "== $step"
    bash "$step" "$JOBS"
  done
fi

# The test count once more at the very end, after the extra passes' own output.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$CTEST_LOG" | tail -n 1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$CTEST_LOG" | tail -n 1)
if [ -n "$total" ] && [ -n "$failed" ]; then
  echo "Summary: $((total - failed)) passed, $failed failed"
fi
