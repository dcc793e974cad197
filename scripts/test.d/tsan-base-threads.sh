# ThreadSanitizer: worker threads, property lists, settings and the log manager. The settings and log manager
# cases run one process each, as each starts and stops process-wide managers.
PASS_BUILD=tsan
PASS_TARGETS=(base_threads_tests base_props_tests base_settings_tests base_log_manager_tests)
pass_run() {
  local test case cases status=0
  for test in base_threads_tests base_props_tests; do
    "$BUILD_DIR/bin/$test" || status=1
  done
  for test in base_settings_tests base_log_manager_tests; do
    # The case that starts a second process to write the store runs in the main build only: under
    # ThreadSanitizer, with other passes beside it, that process has been seen not to end (still open).
    cases=$(pass_cases "$BUILD_DIR/bin/$test" '^SettingsTest.ManagerSavesOwnersChangesAndSeesOutsideChanges$')
    for case in $cases; do
      "$BUILD_DIR/bin/$test" --gtest_filter="$case" --gtest_brief=1 || status=1
    done
  done
  return $status
}
