# ThreadSanitizer: the call-control byte queues and media worker threads (stops while callers wait), and the
# engine binding with the fake engine's event thread.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_queues_tests callcontrol_binding_tests)
pass_run() {
  local status=0
  "$BUILD_DIR/bin/callcontrol_queues_tests" --gtest_brief=1 || status=1
  "$BUILD_DIR/bin/callcontrol_binding_tests" --gtest_brief=1 || status=1
  return $status
}
