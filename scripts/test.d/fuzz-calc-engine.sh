# libFuzzer: the expression evaluator over skin formulas.
PASS_BUILD=fuzz
PASS_TARGETS=(calc_engine_fuzz)
pass_run() {
  cp ui/calc/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/calc_engine_fuzz" -max_total_time=30 -max_len=512 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
