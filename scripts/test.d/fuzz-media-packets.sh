# libFuzzer: RTP, RTCP and telephone-event packets into the voice engine.
PASS_BUILD=fuzz
PASS_TARGETS=(media_packet_fuzz)
pass_run() {
  cp voiceengine/fuzz/seeds/* "$PASS_TMP/"
  "$BUILD_DIR/bin/media_packet_fuzz" -max_total_time=30 -max_len=1500 -timeout=60 -rss_limit_mb=2048 \
    -print_final_stats=1 "$PASS_TMP" 2>&1 | grep -v '^notification: '
}
