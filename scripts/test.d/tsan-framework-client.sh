# ThreadSanitizer: the framed connection and the framework client (readers, senders, loss and destruction).
PASS_BUILD=tsan
PASS_TARGETS=(framework_bsyc_test framework_znb_test)
pass_run() {
  local t status=0
  for t in bsyc znb; do
    "$BUILD_DIR/bin/framework_${t}_test" || status=1
  done
  return $status
}
