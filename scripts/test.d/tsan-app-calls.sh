# ThreadSanitizer: the program's calls, lines, call events, services, commands and handset (tsan-app.inc).
source "${BASH_SOURCE[0]%/*}/tsan-app.inc"
# Longest first; app_calls_tests, the longest by far, in four shards.
PASS_TARGETS=(app_call_events_tests app_services_tests app_calls_tests app_lines_tests app_command_tests
  app_handset_tests)
PASS_SHARDS=([app_calls_tests]=4)
