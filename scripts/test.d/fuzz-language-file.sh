# libFuzzer: the language file parser of the interface translation.
PASS_BUILD=fuzz
PASS_TARGETS=(language_file_fuzz)
pass_run() {
  cp base/translate/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/language_file_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
