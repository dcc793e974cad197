# ThreadSanitizer: the program's calls, lines, call events, services, commands and handset (tsan-app.inc).
source "${BASH_SOURCE[0]%/*}/tsan-app.inc"
PASS_TARGETS=(app_calls_tests app_call_events_tests app_lines_tests app_services_tests app_command_tests
  app_handset_tests)
