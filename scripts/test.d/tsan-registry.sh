# ThreadSanitizer: the registry store used from several threads.
PASS_BUILD=tsan
PASS_TARGETS=(platform_registry_process_tests)
pass_run() {
  "$BUILD_DIR/bin/platform_registry_process_tests" --gtest_filter='RegistryProcesses.Threads*'
}
