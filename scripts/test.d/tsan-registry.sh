#!/usr/bin/env bash
# ThreadSanitizer pass: builds the registry's concurrency test with -fsanitize=thread in its own build folder, runs
# the threaded case, and removes the folder again. $1 = parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${1:-4}
DIR=build-tsan-registry
trap 'rm -rf "$DIR"' EXIT

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target platform_registry_process_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/platform_registry_process_tests" \
  --gtest_filter='RegistryProcesses.Threads*'
