// The call list and contact list commands of the menus: sorting, replaying a recorded call and clearing the
// call or chat history.
#include <QMessageBox>
#include <algorithm>
#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "app/records/Recordings.h"
#include "base/CodePage.h"
#include "base/FormatText.h"
#include "base/StringList.h"
#include "base/SysUtils.h"
#include "base/sys/SysPaths.h"
#include "platform/Shell.h"
#include "ui/forms/SkinEngine.h"
#include "ui/standard/Menus.h"

namespace app {

namespace {

// Carries out the menu commands that sort, replay and clear the call list, and sort the contacts.
// A call line is a text of fields divided by the byte 1, where field 0 serves as the sort key and
// is overwritten by each sort. Sorting takes the lines out of the list box, orders them and puts
// them back whole. Replaying runs in two steps: the selected line's recording is issued as a new
// command, and the replay itself checks the file before opening it.
constexpr const char* kSortCallListPrefix = "QVO_SORT_CALLLIST_BY:";
constexpr int kCallTypeField = 2;
constexpr int kRecordingField = 6;

// Lines sorted by Key ignoring case (equal keys keep their order) back into the list; the selection keeps its
// position.
void PutSorted(ui::TQelFancyListBox& List, std::vector<std::string> Lines,
               const std::function<std::string(const std::string&)>& Key) {
  std::stable_sort(Lines.begin(), Lines.end(), [&](const std::string& a, const std::string& b) {
    return base::AnsiCompareText(Key(a), Key(b)) < 0;
  });
  // Read before Assign replaces the items. The position is kept, not the line: with index 2
  // selected, whatever is third after the sort is selected, and an index past the end becomes -1.
  const int index = List.ItemIndex();
  base::TStringList sorted;
  for (std::string& line : Lines) sorted.Add(std::move(line));
  List.Items().Assign(sorted);
  List.SetItemIndex(index < List.Items().Count() ? index : -1);
}

std::vector<std::string> LinesOf(const ui::TQelFancyListBox& List) {
  std::vector<std::string> lines;
  for (int i = 0; i < List.Items().Count(); ++i) lines.push_back(List.Items().Strings(i));
  return lines;
}

// The part of a field before the byte 2 (a value and its text).
std::string ValuePart(const std::string& Field) { return Field.substr(0, Field.find('\x02')); }

}  // namespace

// Looks the key up ignoring case, so "type" gives mode 3 and field 1. For an unknown key it
// returns false and leaves Mode and Field as they were.
bool CallListSortKey(const std::string& Key, uint8_t& Mode, int& Field) {
  static const struct {
    const char* key;
    uint8_t mode;
    int field;
  } kKeys[] = {{"DATE", 0, 13}, {"CALLER", 1, 5}, {"TYPE", 3, 1}};
  for (const auto& k : kKeys) {
    if (base::SameText(Key, k.key)) {
      Mode = k.mode;
      Field = k.field;
      return true;
    }
  }
  return false;
}

void SortCallLines(ui::TQelFancyListBox& List, int Field) {
  std::vector<std::string> lines = LinesOf(List);
  // The chosen field is copied into field 0 of each line, and the lines are stored that way.
  // Sorting by caller, for example, puts field 5 there, and what field 0 held before is lost. The
  // comparison is one of text, not of numbers or dates.
  for (std::string& line : lines) line = base::SetField('\x01', line, 0, command_actions::ItemField(line, Field));
  PutSorted(List, std::move(lines), [](const std::string& line) { return command_actions::ItemField(line, 0); });
}

void SortWholeLines(ui::TQelFancyListBox& List) {
  PutSorted(List, LinesOf(List), [](const std::string& line) { return line; });
}

// Returns the resolved path of File when it is an existing regular .wav file below one of Folders,
// else an empty string. Both sides are made canonical first, so links and ".." are resolved before
// they are compared.
std::string ReplayableRecording(const std::string& File, const std::vector<std::string>& Folders) {
  namespace fs = std::filesystem;
  if (File.empty()) return {};
  std::error_code error;
  const fs::path file = fs::canonical(File, error);
  if (error || !fs::is_regular_file(file, error) || error) return {};
  if (!base::SameText(file.extension().string(), ".wav")) return {};
  for (const std::string& folder : Folders) {
    if (folder.empty()) continue;
    std::error_code folderError;
    const fs::path root = fs::canonical(folder, folderError);
    // A folder that does not exist rules out only itself; the remaining ones are still tried.
    if (folderError) continue;
    const fs::path relative = file.lexically_relative(root);
    // A file outside the root gives a relative path that starts with "..": for the root /a/rec and
    // the file /a/x.wav it is "../x.wav", which is refused. An empty result means that no relative
    // path exists, as between two Windows drives.
    if (!relative.empty() && *relative.begin() != ".." && relative.is_relative() && relative != ".")
      return file.string();
  }
  return {};
}

namespace command_actions {

void TickCallListSortItems(TQVO_Form_Main& Main, const std::function<bool(const std::string& Key)>& Ticked) {
  ui::TQelSkinEngine* engine = Main.SkinEngine();
  if (engine == nullptr) return;
  std::vector<ui::Component*> found;
  engine->FindComponentsByCommandPrefixR(kSortCallListPrefix, &found);
  const size_t prefix = std::char_traits<char>::length(kSortCallListPrefix);
  // The key is cut from the item's Hint, which must hold the whole command:
  // "QVO_SORT_CALLLIST_BY:DATE" gives "DATE". A Hint shorter than the prefix would make substr
  // throw.
  for (ui::Component* c : found)
    if (auto* item = dynamic_cast<ui::TMenuItem*>(c)) item->Checked = Ticked(item->Hint.substr(prefix));
}

void SortCallList(TCommandContext& C) {
  uint8_t mode = 0;
  int field = 0;
  // An unknown key ends the command before the mode, the ticks or the list have changed.
  if (!CallListSortKey(C.Arg, mode, field)) return;
  if (C.Desktop() != nullptr) C.Desktop()->Contacts().CallListSortMode = mode;
  TickCallListSortItems(C.Main, [&](const std::string& key) { return base::SameText(key, C.Arg); });
  SortCallLines(SkinGet<ui::TQelFancyListBox>(C.Main, "ListBoxCalls"), field);
}

void SortContacts(TCommandContext& C) { SortWholeLines(SkinGet<ui::TQelFancyListBox>(C.Main, "ListBoxContacts")); }

void CallListReplay(TCommandContext& C) {
  auto* calls = SkinFind<ui::TQelFancyListBox>(C.Main, "ListBoxCalls");
  if (calls == nullptr) return;
  const std::string recording = SelectedField(*calls, kRecordingField);
  if (!recording.empty()) C.Again("QVO_REPLAYCONVERSATION:" + recording);
}

void ReplayConversation(TCommandContext& C) {
  const std::string file = ValuePart(C.Arg);
  std::error_code error;
  if (file.empty() || !std::filesystem::exists(file, error))
    throw base::Exception(base::Format(C.Main.Text(20), {file}));
  // The name comes from the call-list plug-in or a later start: only a recording of the program's own folders
  // is opened, and only with the desktop's player for its kind (never run).
  const std::string recording =
      ReplayableRecording(file, {RecordingsFolder(), base::ProgramFolderWithSlash() + "AnswMessages/"});
  if (recording.empty()) throw base::Exception("Not a recording of this program: " + file);
  const bool opened = C.Main.OpenRecording ? C.Main.OpenRecording(recording) : platform::OpenDocument(recording);
  if (!opened) throw base::Exception(base::Format(C.Main.Text(21), {file}));
}

void ClearHistory(TCommandContext& C) {
  auto& calls = SkinGet<ui::TQelFancyListBox>(C.Main, "ListBoxCalls");
  const std::string kind = base::LowerCase(C.Arg);
  int question = 0;
  if (kind == "calls") question = 28;
  if (kind == "chat") question = 29;
  if (kind == "all") question = 27;
  // 0 stands for an unknown kind, so a mistyped argument neither asks nor deletes.
  if (question == 0) return;
  const std::string caption = C.Main.Text(26), text = C.Main.Text(question);
  const bool yes = C.Main.AskYesNo ? C.Main.AskYesNo(caption, text)
                                   : QMessageBox::question(&C.Main, QString::fromStdString(caption),
                                                           QString::fromStdString(text)) == QMessageBox::Yes;
  if (!yes || C.Desktop() == nullptr) return;
  const bool callLines = kind != "chat", chatLines = kind != "calls";
  // Runs from the end, so that deleting a line does not shift those still to be visited. The count
  // is tested again in case a delete took away more than line i.
  for (int i = calls.Items().Count() - 1; i >= 0; --i) {
    if (i >= calls.Items().Count()) continue;
    int type = -1;
    if (!base::TryStrToInt(ValuePart(ItemField(calls.Items().Strings(i), kCallTypeField)), type)) type = -1;
    // Types 0 to 3 go with "calls" and type 5 with "chat"; "all" takes both groups. A type that is
    // not a number has become -1 and is kept, as is type 4, whatever the kind.
    if ((callLines && type >= 0 && type <= 3) || (chatLines && type == 5)) C.Desktop()->DeleteCallListLine(i);
  }
}

}  // namespace command_actions
}  // namespace app
