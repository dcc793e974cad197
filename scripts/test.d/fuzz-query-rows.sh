# libFuzzer: row messages of framework queries, through the client's handler into the rows.
PASS_BUILD=fuzz
PASS_TARGETS=(query_rows_fuzz)
pass_run() {
  cp framework/streams/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/query_rows_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
