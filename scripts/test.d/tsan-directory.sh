# ThreadSanitizer: the directory plug-in's worker, its finalising during a request, and the page request.
PASS_BUILD=tsan
PASS_TARGETS=(directory_plugin_test directory_http_page_test)
pass_run() {
  local status=0
  "$BUILD_DIR/bin/directory_plugin_test" || status=1
  "$BUILD_DIR/bin/directory_http_page_test" || status=1
  return $status
}
