# libFuzzer: skin documents read into a form (values, element matching, nesting, component names).
PASS_BUILD=fuzz
PASS_TARGETS=(ui_skin_document_fuzz)
pass_run() {
  cp ui/skindoc/fuzz/seeds/* ui/skin/fuzz/seeds/document "$PASS_TMP/"
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=ui/skindoc/fuzz/lsan.supp \
    "$BUILD_DIR/bin/ui_skin_document_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 \
    -rss_limit_mb=2048 -print_final_stats=1 "$PASS_TMP"
}
