#!/usr/bin/env bash
# ThreadSanitizer pass over the SIP stack's unit tests (stack thread, user threads, event queue), in its own build
# folder, removed again afterwards. $1 = parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${1:-4}
DIR=build-tsan-sipstack
trap 'rm -rf "$DIR"' EXIT

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target sipstack_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/sipstack_tests" --gtest_brief=1
