# ThreadSanitizer: the message layer's stress test.
PASS_BUILD=tsan
PASS_TARGETS=(platform_message_stress_tests)
pass_run() {
  "$BUILD_DIR/bin/platform_message_stress_tests"
}
