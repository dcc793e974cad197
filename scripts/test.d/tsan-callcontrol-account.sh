# ThreadSanitizer: the SIP channel's start and stop (engine event thread, SIP message thread, owner thread), its
# registration with the real engine and registrars, and the account form's modal loop.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_account_tests callcontrol_account_registrar_tests testsupport_fake_engine engine_VKRD_KarspSIP)
pass_run() {
  local t status=0
  for t in callcontrol_account_tests callcontrol_account_registrar_tests; do
    "$BUILD_DIR/bin/$t" || status=1
  done
  return $status
}
