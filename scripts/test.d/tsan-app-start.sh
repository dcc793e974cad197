# ThreadSanitizer: the program's start, log-in, accounts, menus, periodic duties, the bindings of the libraries it
# loads, the records and the system units (tsan-app.inc).
source "${BASH_SOURCE[0]%/*}/tsan-app.inc"
# Longest first.
PASS_TARGETS=(app_login_tests app_duties_tests app_menu_command_tests app_callbacks_tests app_account_form_tests
  app_startup_tests app_later_starts_tests app_records_ui_tests app_nettest_ui_tests app_binding_tests
  app_records_tests app_system_ui_tests app_system_tests)
