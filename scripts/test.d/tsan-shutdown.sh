# ThreadSanitizer pass over shutdown under load: eight threads log through the log manager's stop, and threads
# save, load, make and destroy settings variables through the settings manager's shutdown. Each case runs in a
# process of its own, as CTest runs it (a process's log manager is shut down for good by its case).
PASS_BUILD=tsan
PASS_TARGETS=(base_shutdown_stress_tests)

pass_run() {
  local test="$BUILD_DIR/bin/base_shutdown_stress_tests" case
  for case in $("$test" --gtest_list_tests | awk '/^[^ ]/{suite=$1} /^  /{print suite $1}'); do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$test" --gtest_filter="$case" --gtest_brief=1 || return 1
  done
}
