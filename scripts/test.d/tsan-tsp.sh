# ThreadSanitizer: the telephony provider's line, calls and log sender (events streaming while calls and the
# line close, make-call replies racing the first events).
PASS_BUILD=tsan
PASS_TARGETS=(tsp_units_tests)
pass_run() {
  "$BUILD_DIR/bin/tsp_units_tests" --gtest_brief=1
}
