# ThreadSanitizer: the built program's life as a user has it, as a process of its own (app_program_quit_tests): a
# log-in at kamailio, a call to a baresip phone, the hang-up and QUIT from later starts, and exit code 0. The program
# and its libraries are the ThreadSanitizer build's: a race reported on the way, or an exit that calls into a library
# already unloaded, ends the program with another code. Qt's own races are suppressed as in the tsan-app passes
# (scripts/tsan-qt.supp); the program inherits the options.
PASS_BUILD=tsan
PASS_TARGETS=(app_program_quit_tests)
PASS_TIME_LIMIT=900
pass_run() {
  export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$PWD/scripts/tsan-qt.supp"
  "$BUILD_DIR/bin/app_program_quit_tests" --gtest_brief=1
}
