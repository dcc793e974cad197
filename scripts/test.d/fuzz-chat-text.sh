# libFuzzer: received chat texts (any peer's bytes) through the chat window's reader.
PASS_BUILD=fuzz
PASS_TARGETS=(chat_text_fuzz)
pass_run() {
  cp app/messaging/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/chat_text_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
