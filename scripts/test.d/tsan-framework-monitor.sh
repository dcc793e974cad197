# ThreadSanitizer: the monitor server link and the provider bridge (monitor thread, announcement and request
# listeners, server clients, device callback, teardown).
PASS_BUILD=tsan
PASS_TARGETS=(framework_monitor_test tspbridge_test)
pass_run() {
  local t status=0
  for t in framework_monitor_test tspbridge_test; do
    "$BUILD_DIR/bin/$t" || status=1
  done
  return $status
}
