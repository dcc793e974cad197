# ThreadSanitizer: shutdown under load. Eight threads log through the log manager's stop, and threads save, load,
# make and destroy settings variables through the settings manager's shutdown. One process per case, as each
# stops process-wide managers. The exit case forks a child per round; the main build's AddressSanitizer run covers it.
PASS_BUILD=tsan
PASS_TARGETS=(base_shutdown_stress_tests)
pass_run() {
  local test=base_shutdown_stress_tests case cases status=0
  cases=$(pass_cases "$BUILD_DIR/bin/$test" ExitWith)
  for case in $cases; do
    "$BUILD_DIR/bin/$test" --gtest_filter="$case" --gtest_brief=1 || status=1
  done
  return $status
}
