// The main window's text table as shipped: the language's own names, the captions and questions of the main
// window, and the texts of the desktop form's warnings. Entries marked "--" are placeholders nothing reads.
#include "app/forms/MainWindow.h"

namespace app {

const std::vector<std::string>& TQVO_Form_Main::StoredStrings() {
  static const std::vector<std::string> strings = {
      "English",  // 0: the language's name
      "ENG",      // 1: its code
      "en",       // 2: its two-letter code (links carry it)
      "--",
      "--",
      "--",
      "All Contacts",  // 6: the group filter "*"
      "Ungrouped",     // 7: the group filter ""
      "Add a new group...",
      "Manage Groups",
      "Remove group \"%s\"",
      "Remove a group",
      "--",
      "--",
      "Add a Contact",  // 14
      "Add",
      " Your contact''s details will be kept private, nothing will be shared with other users",
      "--",
      "--",
      "Sound files (*.wav)|*.wav|All files (*.*)|*.*",  // 19
      "File not found: %s",
      "An error occured while trying to launch player for \"%s\"",
      "--22",
      "Microphone Volume",  // 23
      "Speakerphone Volume",
      "Call History",  // 25: the title above the call list
      "Clear History",
      "Are you sure you want to delete all records from your history?",
      "Are you sure you want to delete all call records from your history?",
      "Are you sure you want to delete all chat records from your history?",
      "--",
      "--",
      "--",
      "--",
      "Select",  // 34
      "Play",
      "--",
      "Answering_machine.wav",  // 37: the default greeting file
      "--",
      "--",
      "WARNING: Insufficient CPU resources (%d%%)",  // 40
      "",
      "WARNING: Registration to telephony server temporarily unavailable",  // 42
      "",
      "WARNING: Registration to messaging server temporarily unavailable",  // 44
      "",
  };
  return strings;
}

std::string TQVO_Form_Main::Text(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(StringTable.size())) return {};
  const std::string& text = StringTable[Index];
  const size_t note = text.find("  --");
  return note == std::string::npos ? text : text.substr(0, note);
}

std::string TQVO_Form_Main::LinkLanguage() const { return Text(2); }

}  // namespace app
