# ThreadSanitizer: the provider library loaded and unloaded by the service harness, its line's listener
# reporting events while entry points run, and the main program's bridge on the other end.
PASS_BUILD=tsan
PASS_TARGETS=(tsp_provider_tests tsp_JTQ_TSP)
pass_run() {
  "$BUILD_DIR/bin/tsp_provider_tests" --gtest_brief=1
}
