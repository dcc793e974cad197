# libFuzzer: skin packages (ZIP entries, names, sizes) and skin document texts.
PASS_BUILD=fuzz
PASS_TARGETS=(ui_skin_package_fuzz)
pass_run() {
  cp ui/skin/fuzz/seeds/* "$PASS_TMP/"
  TMPDIR="$(mktemp -d)" "$BUILD_DIR/bin/ui_skin_package_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 \
    -rss_limit_mb=2048 -print_final_stats=1 "$PASS_TMP"
}
