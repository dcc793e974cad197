# ThreadSanitizer: the call-control channel, its calls and its message thread.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_channel_tests)
pass_run() {
  "$BUILD_DIR/bin/callcontrol_channel_tests" --gtest_brief=1
}
