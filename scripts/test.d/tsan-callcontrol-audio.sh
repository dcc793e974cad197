# ThreadSanitizer: the call-control sound player and device threads (stopped while they play and capture).
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_audio_tests)
pass_run() {
  QUILLET_AUDIO=null "$BUILD_DIR/bin/callcontrol_audio_tests" --gtest_brief=1 \
    --gtest_filter='DevicePlayer.*:WaveDevice.*'
}
