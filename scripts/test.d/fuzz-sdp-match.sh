# libFuzzer: the choice of the send codec from a peer's offer, and the answer built with it.
PASS_BUILD=fuzz
PASS_TARGETS=(sdp_match_fuzz)
pass_run() {
  cp callcontrol/media/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/sdp_match_fuzz" -max_total_time=30 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP"
}
