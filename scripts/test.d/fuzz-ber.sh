# libFuzzer: the BER, ROSE and CSTA decoders.
PASS_BUILD=fuzz
PASS_TARGETS=(ber_fuzz)
pass_run() {
  # Seeds: an operation-99 invoke and a delivered event report inside an invoke.
  printf '\x00\xa1\x0b\x02\x01\x05\x02\x01\x63\x04\x03abc' > "$PASS_TMP/invoke"
  printf '\x00\xa1\x1c\x02\x01\x01\x02\x01\x15\x30\x14\x55\x01r\x80\x01\x04\x30\x0c\x6b\x03\x82\x01\x01\x63\x05\x80\x03123' \
    > "$PASS_TMP/event"
  "$BUILD_DIR/bin/ber_fuzz" -max_total_time=30 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 "$PASS_TMP"
}
