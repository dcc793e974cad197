#!/usr/bin/env bash
# ThreadSanitizer pass over the base library's locks, worker threads, locked lists, settings manager and log writer: builds their tests with
# -fsanitize=thread in its own build folder, runs them, and removes the folder again. $1 = parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${1:-4}
DIR=build-tsan-base
trap 'rm -rf "$DIR"' EXIT

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target base_threads_tests base_props_tests base_settings_tests \
  base_log_manager_tests
for test in base_threads_tests base_props_tests; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/$test"
done
# The settings manager and the log writer: each case in a process of its own, as CTest runs them (the log
# manager of a process is shut down for good by its test).
for test in base_settings_tests base_log_manager_tests; do
  for case in $("$DIR/bin/$test" --gtest_list_tests | awk '/^[^ ]/{suite=$1} /^  /{print suite $1}'); do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/$test" --gtest_filter="$case" --gtest_brief=1
  done
done
