// The ringtone menu from the tones folder, and choosing or playing a ringtone.
#include <algorithm>
#include <filesystem>

#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "base/CodePage.h"
#include "base/SysUtils.h"
#include "platform/Process.h"
#include "ui/standard/Menus.h"

namespace app {

namespace {

// The handset's own ringer in a ringtone name.
constexpr const char* kHandsetRinger = ":KZT:";
// Passed to KZT_Ring when the handset's ringer is tried out from the menu.
constexpr int kHandsetRingMs = 5000;

// The folder of "RingTones/" with a trailing '/': the desktop form's tone folder, else the program's.
std::string ToneFolderOf(const TQVO_MainDesktopForm& Desk) {
  const std::string& tones = Desk.Calls().ToneFolder;
  const std::string folder = tones.empty() ? platform::ProgramFolder() : tones;
  return folder + "/RingTones/";
}

}  // namespace

// The name is appended to the tones folder, so anything that could lead out of it is refused:
// separators, ".." at any position (even in "a..b.wav") and an embedded null, which would cut the
// path short. The empty name and the handset's ringer pass.
bool IsRingtoneName(const std::string& Name) {
  return Name.find('/') == std::string::npos && Name.find('\\') == std::string::npos &&
         Name.find("..") == std::string::npos && Name.find('\0') == std::string::npos;
}

std::vector<std::string> RingtoneFiles(const std::string& Folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing: the list is then
  // empty, or holds what was found before the error.
  for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // The length test leaves out a file called just ".wav", and the ending is compared without
    // case, so "Bell.WAV" counts. A failed file type query skips only that entry.
    if (name.size() > 4 && base::SameText(name.substr(name.size() - 4), ".wav") && it->is_regular_file(kind))
      names.push_back(name);
  }
  // A directory is walked in no fixed order; sorting keeps the menu the same from one opening to
  // the next.
  std::sort(names.begin(), names.end());
  return names;
}

// For display only: "Old_Phone.wav" is shown as "Old Phone", while the commands keep the real file
// name.
std::string RingtoneCaption(const std::string& FileName) {
  std::string caption = std::filesystem::path(FileName).stem().string();
  std::replace(caption.begin(), caption.end(), '_', ' ');
  return caption;
}

namespace command_actions {

namespace {

// Throws, so that a command with a bad name ends before anything is stored or played.
void RefuseRingtone(const std::string& Name) {
  if (!IsRingtoneName(Name)) throw base::Exception("Not a ringtone name: " + Name);
}

}  // namespace

// Keeps the menu's first three items and rebuilds the rest from the folder, so files added since
// the last opening appear.
void RefreshRingtoneMenu(TQVO_Form_Main& Main, ui::TMenuItem& Menu) {
  TrimMenuItems(Menu, 3);
  TQVO_MainDesktopForm* desk = Main.Desktop();
  if (desk == nullptr) return;
  const std::string current = desk->Calls().DefaultRingtone ? desk->Calls().DefaultRingtone->Value() : std::string();
  // The third fixed item stands for "no ringtone chosen". The count is checked because a skin's
  // menu may have fewer items.
  if (Menu.Count() == 3) Menu.Items(2)->Checked = current.empty();
  for (const std::string& file : RingtoneFiles(ToneFolderOf(*desk))) {
    ui::TMenuItem* item = AddMenuItem(Main, Menu, RingtoneCaption(file), {}, base::AnsiSameText(file, current));
    AddMenuItem(Main, *item, Main.Text(34), "QVO_RINGTONE:" + file);
    AddMenuItem(Main, *item, Main.Text(35), "QVO_RINGTONE_PLAY:" + file);
  }
  // The handset's ringer is offered only while the terminal list has an entry.
  if (desk->Terminals.Items().empty()) return;
  AddMenuItem(Main, Menu, "-");
  ui::TMenuItem* handset =
      AddMenuItem(Main, Menu, "KZT", {}, current.find(kHandsetRinger) != std::string::npos);
  AddMenuItem(Main, *handset, Main.Text(34), std::string("QVO_RINGTONE:") + kHandsetRinger);
  AddMenuItem(Main, *handset, Main.Text(35), std::string("QVO_RINGTONE_PLAY:") + kHandsetRinger);
}

// The name is checked before it is stored. An empty argument is stored too and clears the choice;
// the tones are updated last so that they can pick up the new value.
void Ringtone(TCommandContext& C) {
  RefuseRingtone(C.Arg);
  if (C.Desktop() == nullptr || !C.Desktop()->Calls().DefaultRingtone) return;
  C.Desktop()->Calls().DefaultRingtone->SetValue(C.Arg);
  C.Desktop()->UpdateCallTones(false);
}

void RingtonePlay(TCommandContext& C) {
  RefuseRingtone(C.Arg);
  TQVO_MainDesktopForm* desk = C.Desktop();
  if (desk == nullptr) return;
  auto play = [desk](const std::string& file) {
    if (desk->Calls().PlaySoundFile) desk->Calls().PlaySoundFile(file, false);
  };
  if (C.Arg.find(kHandsetRinger) != std::string::npos) {
    // Both branches address both outputs: the handset's ringer goes with an empty file name, and a
    // file goes with KZT_Ring(0, 0).
    desk->KZT_Ring(1, kHandsetRingMs);
    play({});
    return;
  }
  const std::string file = ToneFolderOf(*desk) + C.Arg;
  std::error_code error;
  // A file that has vanished since the menu was built is replaced by an empty name. The error_code
  // form keeps the check from throwing.
  play(!C.Arg.empty() && std::filesystem::is_regular_file(file, error) ? file : std::string());
  desk->KZT_Ring(0, 0);
}

}  // namespace command_actions
}  // namespace app
