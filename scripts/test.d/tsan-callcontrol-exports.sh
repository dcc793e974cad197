# ThreadSanitizer: the exports' frame (the library's one channel allocated, used and released from the owner
# thread while its message thread runs, released from inside a running export, and freed while another thread
# runs exports on it) and the service calls of the supplementary services.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_exports_tests callcontrol_services_tests)
pass_run() {
  local t status=0
  for t in exports services; do
    "$BUILD_DIR/bin/callcontrol_${t}_tests" || status=1
  done
  return $status
}
