# libFuzzer: the address in a From, To or Contact value from a peer, and a Contact list split into its values.
PASS_BUILD=fuzz
PASS_TARGETS=(sip_address_fuzz)
pass_run() {
  cp callcontrol/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/sip_address_fuzz" -max_total_time=30 -max_len=1024 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
