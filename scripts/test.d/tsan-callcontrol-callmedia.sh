# ThreadSanitizer: a call's media on the real engine: the engine's audio thread hands recorded audio to the
# channel while the call's recording is stopped and started again and its media channel is closed.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_callmedia_engine_tests)
pass_run() {
  "$BUILD_DIR/bin/callcontrol_callmedia_engine_tests" --gtest_brief=1
}
