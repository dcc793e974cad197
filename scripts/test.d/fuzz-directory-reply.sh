# libFuzzer: the directory plug-in's HTTP reply parser and the service's record format.
PASS_BUILD=fuzz
PASS_TARGETS=(directory_reply_fuzz)
pass_run() {
  cp directory/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/directory_reply_fuzz" -max_total_time=30 -max_len=8192 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
