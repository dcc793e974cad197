# ThreadSanitizer: the client's user list, changed by server notifications on the receive thread while callers
# apply query rows and read it.
PASS_BUILD=tsan
PASS_TARGETS=(framework_security_client_test)
pass_run() {
  "$BUILD_DIR/bin/framework_security_client_test"
}
