# ThreadSanitizer: the SIP call's recorded audio, the SIP channel's event intake (engine, queue, message and
# owner threads) and its one event dispatcher with the components' handlers.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_sip_call_tests callcontrol_sip_channel_tests callcontrol_event_dispatcher_tests)
pass_run() {
  local t status=0
  for t in call channel; do
    "$BUILD_DIR/bin/callcontrol_sip_${t}_tests" || status=1
  done
  "$BUILD_DIR/bin/callcontrol_event_dispatcher_tests" || status=1
  return $status
}
