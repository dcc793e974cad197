#!/usr/bin/env bash
# ThreadSanitizer pass over the engine library's SIP side: two copies of the library driven through their
# exports while their event threads deliver events. Own build folder, removed afterwards. $1 = parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${1:-4}
DIR=build-tsan-engine
trap 'rm -rf "$DIR"' EXIT

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target engine_sip_library_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/engine_sip_library_tests"
