# ThreadSanitizer: the voice engine's tick, network thread and control calls.
PASS_BUILD=tsan
PASS_TARGETS=(voiceengine_media_tests)
pass_run() {
  "$BUILD_DIR/bin/voiceengine_media_tests" \
    --gtest_filter='AudioClock.*:Dtmf.*:Conference.*:Recording.*:MediaPath.LossIsConcealedAndReported:EngineControl.*:Wideband.NarrowbandCallAcrossChangesOfRate'
}
