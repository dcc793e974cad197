# ThreadSanitizer: the engine library's SIP side (event thread, stack, callbacks).
PASS_BUILD=tsan
PASS_TARGETS=(engine_sip_library_tests)
pass_run() {
  "$BUILD_DIR/bin/engine_sip_library_tests"
}
