# ThreadSanitizer: the sound player (memory images from call control's key tones, and sound files) and the device
# threads (stopped while they play and capture), and the performance monitor's thread with its readers.
PASS_BUILD=tsan
PASS_TARGETS=(callcontrol_audio_tests callcontrol_perfmon_tests platform_audio_tests)
pass_run() {
  local status=0
  QUILLET_AUDIO=null "$BUILD_DIR/bin/callcontrol_audio_tests" --gtest_brief=1 \
    --gtest_filter='DevicePlayer.*:WaveDevice.*' || status=1
  "$BUILD_DIR/bin/platform_audio_tests" --gtest_brief=1 --gtest_filter='DeviceSoundPlayerFiles.*' || status=1
  "$BUILD_DIR/bin/callcontrol_perfmon_tests" --gtest_brief=1 --gtest_filter='PerfMonMngr.*' || status=1
  return $status
}
