# ThreadSanitizer: the SIP channel's call events, with engine records crossing the engine's event thread, the SIP
# message thread and the channel's thread while the operations run on the channel's thread.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_call_events_tests)
pass_run() {
  "$BUILD_DIR/bin/callcontrol_call_events_tests"
}
