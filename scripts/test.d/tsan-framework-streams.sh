# ThreadSanitizer: uploads, receiving streams and queries (sending threads, row handler, readers and closes).
PASS_BUILD=tsan
PASS_TARGETS=(framework_streams_test)
pass_run() {
  "$BUILD_DIR/bin/framework_streams_test"
}
