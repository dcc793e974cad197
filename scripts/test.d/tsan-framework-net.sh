# ThreadSanitizer: the framework's blocking socket, TLS and UDP.
PASS_BUILD=tsan
PASS_TARGETS=(framework_net_blocksock_test framework_net_tls_test framework_net_udp_test)
pass_run() {
  local t status=0
  for t in blocksock tls udp; do
    "$BUILD_DIR/bin/framework_net_${t}_test" || status=1
  done
  return $status
}
