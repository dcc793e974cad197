#pragma once
// The menu and settings commands of the main window: menus refreshed just before they open, menus built from
// files and settings, and the commands that change settings (service states, connection speed, verbose logging,
// language, greetings, ringtones, sorting, history, replay of recorded calls).
//
// Files: MenuRefresh.cpp (main, contact and call-list menus), PopupMenus.cpp (speed dial, group filter, presence),
// LanguageMenu.cpp, GreetingMenus.cpp, RingtoneMenu.cpp, HistoryCommands.cpp (sorting, replay, clearing),
// VerboseLogging.cpp (verbose logging, connection speed). The entries' actions are declared with the others in
// CommandTable.h; what is here is the part of them that works on plain values.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class RegIniFile;
}

namespace ui {
class TMenuItem;
class TQelFancyListBox;
}  // namespace ui

namespace app {

class TQVO_Form_Main;

// ---- menu items ----

// A run-time item of the main window added to Parent: its command is carried as a skin item's, and its click,
// drawing and measuring go to the window's skin engine.
ui::TMenuItem* AddMenuItem(TQVO_Form_Main& Main, ui::TMenuItem& Parent, const std::string& Caption,
                           const std::string& Command = {}, bool Checked = false, intptr_t Tag = 0);
// Frees every sub-item of Item from index Keep on.
void TrimMenuItems(ui::TMenuItem& Item, int Keep);
// The fields of Text separated by Separator, empty ones left out.
std::vector<std::string> SplitList(const std::string& Text, char Separator);

// The main menu's sub-menus built anew (LanguageMenu.cpp, GreetingMenus.cpp, RingtoneMenu.cpp), and the check
// marks of the call list's sort items: Ticked gets an item's key (its command after the prefix).
namespace command_actions {
void RefreshLanguageMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu);
void RefreshAutoAnswerMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu);
void RefreshAnsweringMachineMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu);
void RefreshRingtoneMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu);
void TickCallListSortItems(TQVO_Form_Main& Main, const std::function<bool(const std::string& Key)>& Ticked);
}  // namespace command_actions

// ---- language menu ----

struct TLanguageEntry {
  std::string Code;     // the second-last "." part of the file name
  std::string Caption;  // the file's "_Language=" name, else the code
};
// The caption of a language file from its first bytes (8-bit text in CodePage, or UTF-16LE with or without its
// mark): the text of a first line "_Language=<name>", cut at two blanks in a row, at most 100 characters,
// trimmed; Code when there is no such line or it is empty.
std::string LanguageCaption(const std::string& Head, const std::string& Code, int CodePage);
// The files "<BaseName>.*.lng" of Folder (with a trailing '/'), sorted by name. Only regular files are read (at
// most their first 256 characters); any other entry, and a file that cannot be read, gets its code as caption.
std::vector<TLanguageEntry> LanguageMenuEntries(const std::string& Folder, const std::string& BaseName,
                                                int CodePage);

// ---- greeting lists ----

// A greeting list ("MRU"): full paths separated by TAB, the newest first, without duplicates or empty entries.
std::vector<std::string> MruPaths(const std::string& List);
// List with Path in front and any earlier mention of it taken out; never a trailing TAB.
std::string MruPut(const std::string& List, const std::string& Path);
// The caption of a greeting: the file name without folder and extension.
std::string GreetingCaption(const std::string& Path);

// ---- ringtones ----

// A ringtone name as the commands take it: a file name of the tones folder, empty (the default) or one naming
// the handset's ringer; false for a name with a path separator or "..", which could leave the folder.
bool IsRingtoneName(const std::string& Name);
// The ".wav" files of Folder (with a trailing '/'), sorted by name.
std::vector<std::string> RingtoneFiles(const std::string& Folder);
// The menu caption of a ringtone file: without extension, "_" as blanks.
std::string RingtoneCaption(const std::string& FileName);

// ---- recordings ----

// The canonical path of File when it is an existing ".wav" file inside one of Folders (each resolved too), else
// empty. Replay opens only such a file.
std::string ReplayableRecording(const std::string& File, const std::vector<std::string>& Folders);

// ---- call list sorting ----

// The sort mode and key field of a sort key ("DATE" 0/13, "CALLER" 1/5, "TYPE" 3/1, ignoring case); false for
// any other key.
bool CallListSortKey(const std::string& Key, uint8_t& Mode, int& Field);
// Each line gets its field Field written into field 0 and the lines are sorted ignoring case (lines that compare
// equal keep their order); the selection stays at the same position.
void SortCallLines(ui::TQelFancyListBox& List, int Field);
// The lines sorted as whole lines ignoring case; the selection stays at the same position.
void SortWholeLines(ui::TQelFancyListBox& List);

// ---- verbose logging ----

// The modules whose logging levels verbose logging sets.
extern const char* const kVerboseLoggingModules[11];
// In section "Logging" of Key: each module's level becomes 9 (On) or 1, written only when it differs,
// then "DeleteDaysOld" becomes 3 when it is 8 or absent. Returns the names written. Store errors propagate.
std::vector<std::string> WriteVerboseLoggingLevels(platform::RegIniFile& Key, bool On);

}  // namespace app
