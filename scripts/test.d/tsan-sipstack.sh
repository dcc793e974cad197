# ThreadSanitizer: the SIP stack, including users that wait for events and serve the sockets.
PASS_BUILD=tsan
PASS_TARGETS=(sipstack_tests)
pass_run() {
  "$BUILD_DIR/bin/sipstack_tests" --gtest_brief=1
}
