# ThreadSanitizer: local UDP service messaging (listener, announcer and service class threads).
PASS_BUILD=tsan
PASS_TARGETS=(framework_wqm_test)
pass_run() {
  "$BUILD_DIR/bin/framework_wqm_test"
}
