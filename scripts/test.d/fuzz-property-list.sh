# libFuzzer: the property list's text form.
PASS_BUILD=fuzz
PASS_TARGETS=(property_list_fuzz)
pass_run() {
  cp base/props/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/property_list_fuzz" -max_total_time=30 -max_len=2048 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
