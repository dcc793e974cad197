# ThreadSanitizer: the program's windows, dialogs, contacts, chat and file transfer (tsan-app.inc).
source "${BASH_SOURCE[0]%/*}/tsan-app.inc"
# Longest first.
PASS_TARGETS=(app_contact_dialogs_tests app_desktop_form_tests app_chat_tests app_file_transfer_tests
  app_main_window_tests app_contacts_tests app_chat_desktop_tests app_dialogs_tests app_desktop_ui_tests
  app_desktop_texts_tests)
