# ThreadSanitizer: the SIP call's recorded audio (engine thread, record queue thread, application handler).
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_sip_call_tests)
pass_run() {
  "$BUILD_DIR/bin/callcontrol_sip_call_tests"
}
