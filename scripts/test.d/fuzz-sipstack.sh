# libFuzzer: SIP messages through the stack's parser and checks.
PASS_BUILD=fuzz
PASS_TARGETS=(sipstack_message_fuzz)
pass_run() {
  cp sipstack/fuzz/corpus/* "$PASS_TMP/"
  "$BUILD_DIR/bin/sipstack_message_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 "$PASS_TMP"
}
