# ThreadSanitizer: the program's own tests (app/) that run in one process, offscreen: its start-up, forms, dialogs,
# the bindings of the libraries it loads, the handset, the records and the system units. Qt's libraries are not
# built with ThreadSanitizer: what it reports from inside them alone is suppressed (scripts/tsan-qt.supp says why
# each is there); a report with a frame of ours still fails the pass. The tests with real peers and several
# processes are left to the main build.
PASS_BUILD=tsan
PASS_TARGETS=(app_binding_tests app_startup_tests app_callbacks_tests app_desktop_texts_tests app_desktop_ui_tests
  app_dialogs_tests app_contact_dialogs_tests app_login_tests app_desktop_form_tests app_calls_tests
  app_services_tests app_contacts_tests app_main_window_tests app_lines_tests app_call_events_tests app_duties_tests
  app_account_form_tests app_chat_tests app_chat_desktop_tests app_file_transfer_tests app_command_tests
  app_menu_command_tests app_handset_tests app_nettest_ui_tests app_records_tests app_records_ui_tests
  app_system_tests app_system_ui_tests)
PASS_TIME_LIMIT=2400
pass_run() {
  local t status=0
  export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$PWD/scripts/tsan-qt.supp"
  for t in "${PASS_TARGETS[@]}"; do
    "$BUILD_DIR/bin/$t" --gtest_brief=1 || status=1
  done
  return $status
}
