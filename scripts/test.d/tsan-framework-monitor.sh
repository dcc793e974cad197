# ThreadSanitizer: the monitor server link and the provider bridge (monitor thread, announcement and request
# listeners, server clients, device callback, teardown).
PASS_BUILD=tsan
PASS_TARGETS=(framework_monitor_test framework_tspbridge_test)
pass_run() {
  local t status=0
  for t in monitor tspbridge; do
    "$BUILD_DIR/bin/framework_${t}_test" || status=1
  done
  return $status
}
