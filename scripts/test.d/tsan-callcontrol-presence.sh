# ThreadSanitizer: the presence lists used from several threads at once, and the presence events with the real
# engine against SIPp (engine event thread, SIP message thread, owner thread).
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_presence_tests callcontrol_presence_peer_tests testsupport_fake_engine engine_VKRD_KarspSIP)
pass_run() {
  local t status=0
  for t in callcontrol_presence_tests callcontrol_presence_peer_tests; do
    "$BUILD_DIR/bin/$t" || status=1
  done
  return $status
}
