# libFuzzer: the BMP reader that skin pictures go through.
PASS_BUILD=fuzz
PASS_TARGETS=(ui_bmp_fuzz)
pass_run() {
  cp ui/graphics/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/ui_bmp_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
