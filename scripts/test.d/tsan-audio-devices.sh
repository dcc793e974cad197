# ThreadSanitizer: the sound-device callbacks against their callers (PortAudio on ALSA's null PCM),
# and the engine's control calls swapping devices and the echo canceller under a running tick. The sender report's
# timing to the millisecond is judged in the main build only: ThreadSanitizer slows the tick too much for it.
PASS_BUILD=tsan
PASS_TARGETS=(platform_audio_device_tests voiceengine_media_tests)
pass_run() {
  "$BUILD_DIR/bin/platform_audio_device_tests" &&
    "$BUILD_DIR/bin/voiceengine_media_tests" \
      --gtest_filter='DeviceClock.ControlCallsDoNotHoldUpTheTick:Sending.*:-Sending.SenderReportTimestampMatchesItsTime'
}
