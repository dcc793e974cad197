# libFuzzer: patterns from outside (language files, string resources, the service) through the safe Format.
PASS_BUILD=fuzz
PASS_TARGETS=(format_text_fuzz)
pass_run() {
  cp base/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/format_text_fuzz" -max_total_time=30 -max_len=1024 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
